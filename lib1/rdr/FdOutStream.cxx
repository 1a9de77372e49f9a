/*
 * Turns each delivery into one successful write or send, which may take only part of the bytes;
 * the base class's loops come back for the rest. A signal just repeats the call, and errors other
 * than a lack of room are thrown.
 */
#include "lib1/rdr/FdOutStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/unix/FdWait.h"

namespace rdr {

static plat::LogWriter vlog("FdOutStream");

FdOutStream::FdOutStream(int fd, int timeoutMs, int maxBufSize, bool closeWhenDone)
    : BufferedOutStream(-1, maxBufSize),
      timeoutMs(timeoutMs),
      closeWhenDone(closeWhenDone),
      callback(nullptr),
      blockingSocket(false),
      fd(fd)
{
}

FdOutStream::~FdOutStream()
{
  // Cleared before the last flush, so that writeData does not call back with a stream being
  // destroyed.
  callback = nullptr;
  try {
    flushBuffer(false);
  } catch (plat::Exception&) {
    // The peer may be gone; what it did not take is dropped with the stream.
  }
  if (closeWhenDone && fd >= 0)
    ::close(fd);
}

int FdOutStream::writeData(const uint8_t* data, int len, bool wait)
{
  int count;
  for (;;) {
    ssize_t n = blockingSocket ? ::send(fd, data, static_cast<size_t>(len), MSG_DONTWAIT)
                               : ::write(fd, data, static_cast<size_t>(len));
    if (n >= 0) {
      count = static_cast<int>(n);
      break;
    }
    int err = errno;
    if (err == EINTR)
      continue;
    if (err != EAGAIN && err != EWOULDBLOCK)
      throw plat::SystemException("write", err);
    if (!wait) {
      count = 0;
      break;
    }
    detail::waitForFd(fd, true, timeoutMs);
  }
  // deliverOnce moves flushPtr only after this returns, so bufferedBytes() inside the callback
  // still counts the bytes just sent.
  if (callback)
    callback->writeBlocked(this, count == 0);
  return count;
}

bool FdOutStream::shutdownWrite()
{
  // Shutting down with bytes still pending would make their later delivery fail.
  if (bufferedBytes() == 0 && ::shutdown(fd, SHUT_WR) < 0)
    throw plat::SystemException("shutdown(SHUT_WR)", errno);
  if (callback)
    callback->writeShut(this);
  return true;
}

}  // namespace rdr
