#include "lib1/rdr/FdInStream.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/TimedOut.h"
#include "lib1/rdr/unix/FdWait.h"

namespace rdr {

FdInStream::FdInStream(int fd, int timeoutMs, int bufSize, bool closeWhenDone, bool nonBlocking)
    : BufferedInStream(bufSize),
      timeoutMs(timeoutMs),
      closeWhenDone(closeWhenDone),
      nonBlocking(nonBlocking),
      shutDown(false),
      blockingSocket(false),
      fd(fd),
      drained(false)
{
}

FdInStream::~FdInStream()
{
  if (closeWhenDone && fd >= 0)
    ::close(fd);
}

ssize_t FdInStream::readOnce(uint8_t* buf, int maxLen, bool mayWait)
{
  if (blockingSocket && !mayWait)
    return ::recv(fd, buf, static_cast<size_t>(maxLen), MSG_DONTWAIT);
  return ::read(fd, buf, static_cast<size_t>(maxLen));
}

int FdInStream::fillBuffer(uint8_t* buf, int maxLen)
{
  if (shutDown)
    throw plat::TimedOut();
  // With no time-out a blocking socket's read waits by itself, and a
  // signal that cuts it short only repeats it.
  bool readWaits = blockingSocket && !nonBlocking && timeoutMs < 0;
  // After a read that took all there was, the peer most likely has sent
  // nothing more yet (a request and its answer, say): a stream that waits
  // in select() then waits before it reads, which saves the read that would
  // find nothing. Whether data is there or not, the outcome is the same; a
  // descriptor that select() cannot watch is read first, as before, so
  // that data already there is still taken.
  if (!nonBlocking && !readWaits && drained && fd < FD_SETSIZE)
    detail::waitForFd(fd, false, timeoutMs);
  for (;;) {
    ssize_t n = readOnce(buf, maxLen, readWaits);
    if (n > 0) {
      drained = n < maxLen;
      return static_cast<int>(n);
    }
    if (n == 0)
      throw EndOfStream();
    int err = errno;
    if (err == EINTR)
      continue;
    if (err != EAGAIN && err != EWOULDBLOCK)
      throw plat::SystemException("read", err);
    if (nonBlocking)
      return 0;
    detail::waitForFd(fd, false, timeoutMs);
  }
}

}  // namespace rdr
