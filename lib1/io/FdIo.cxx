#include "lib1/io/FdIo.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

#include "lib1/io/FdManager.h"
#include "lib1/io/IoHandler.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/IntParameter.h"
#include "lib1/plat/LogWriter.h"

namespace io {

namespace {

plat::LogWriter vlog("FdIo");

plat::IntParameter lazyFlushTimeout(
    "LazyFlushTimeout",
    "Maximum number of seconds for which attempts should be made to flush data to an "
    "unresponsive client (maximum 49 days)",
    300, true);

// The timer counts signed 32-bit milliseconds: seconds beyond this cannot be
// expressed, and a negative time-out means as little as none at all.
const int maxLazyFlushSeconds = 2147483;

int lazyFlushMs()
{
  int seconds = lazyFlushTimeout.getInt();
  if (seconds < 0)
    seconds = 0;
  if (seconds > maxLazyFlushSeconds)
    seconds = maxLazyFlushSeconds;
  return seconds * 1000;
}

const char* yesNo(bool b)
{
  return b ? "true" : "false";
}

}  // namespace

FdIo::FdIo(int fd, bool ownFd, bool awaitWritable, int inBufSize, int outBufSize,
           bool nonBlocking)
  : awaitWritable(awaitWritable),
    fdMgr(nullptr),
    ownFd(true),
    error(0),
    handler(nullptr),
    lazyFlushTimer{0, 0, this, nullptr},
    shutdownTimer{0, 0, this, nullptr},
    readInterest(false),
    writeInterest(false),
    state(Open)
{
  initSocketUtil();
  if (fd < 0)
    return;
  try {
    setFd(fd, ownFd, inBufSize, outBufSize, nonBlocking);
  } catch (...) {
    // The destructor does not run for a half-built object: the streams and
    // the descriptor handed over would be lost.
    delete in;
    delete out;
    if (ownFd)
      closeFd(fd);
    throw;
  }
}

FdIo::~FdIo()
{
  setHandler(nullptr, false);
  delete in;
  in = nullptr;
  delete out;
  out = nullptr;
  if (ownFd && fd >= 0)
    closeFd(fd);
  shutdownTimer.stop();
  lazyFlushTimer.stop();
}

void FdIo::setFd(int newFd, bool ownFd, int inBufSize, int outBufSize, bool nonBlocking)
{
  PLAT_ASSERT_AT(fd < 0, "lib1/io/FdIo", 56);
  this->ownFd = ownFd;
  fd = newFd;
  in = new rdr::FdInStream(fd, -1, inBufSize, false, false);
  rdr::FdOutStream* os = new rdr::FdOutStream(fd, -1, outBufSize, false);
  os->callback = this;
  out = os;
  if (!nonBlocking)
    return;
  // A socket stays blocking until a handler is set: a read without
  // time-out then waits in read() itself, one select() fewer per wait,
  // while the streams read and write it without waiting otherwise. Any
  // other descriptor is non-blocking from the start.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
    setBlocking(fd, true);
    fdIn()->blockingSocket = true;
    os->blockingSocket = true;
  } else {
    setBlocking(fd, false);
  }
}

void FdIo::setHandler(IoHandler* newHandler, bool readable)
{
  if (!newHandler && !handler)
    return;
  // The streams of handler mode never wait: the descriptor turns
  // non-blocking for good.
  if (newHandler && in && fdIn()->blockingSocket) {
    setBlocking(fd, false);
    fdIn()->blockingSocket = false;
    fdOut()->blockingSocket = false;
  }
  handler = newHandler;
  if (!fdMgr) {
    fdMgr = FdManager::current();
    PLAT_ASSERT_AT(fdMgr, "lib1/io/FdIo", 72);
  }
  fdMgr->registerHandler(this, handler != nullptr);
  if (state != ShuttingDown)
    setInterest(handler && readable, handler && awaitWritable);
  if (handler) {
    if (readable && in && (in->getPtr() < in->getEnd() || fdIn()->shutDown))
      fdMgr->pendingRead.insert(this);
    if (!awaitWritable)
      fdMgr->pendingWrite.insert(this);
    fdMgr->kickTimer.start(0);
  } else {
    lazyFlushTimer.stop();
    fdMgr = nullptr;
  }
  if (in)
    fdIn()->nonBlocking = handler != nullptr;
  if (out)
    fdOut()->noWait = handler != nullptr;
}

void FdIo::shutdown(bool flush, bool tellHandler)
{
  vlog.debug("shutdown %p (fd=%d), flush %s (tellHandler %s)", (void*)this, fd, yesNo(flush),
             yesNo(tellHandler));
  if (!fdMgr) {
    PLAT_ASSERT_AT(!tellHandler, "lib1/io/FdIo", 115);
    vlog.debug("immediate shutdown %p (fd=%d)", (void*)this, fd);
    delete this;
    return;
  }
  state = ShuttingDown;
  setInterest(false, false);
  if (!tellHandler)
    handler = nullptr;
  if (flush)
    queueWrite();
  else
    shutdownTimer.start(0);
}

void FdIo::markReadable()
{
  if (fdMgr && state != ShuttingDown)
    queueRead();
}

const char* FdIo::description()
{
  if (desc.length() == 0)
    desc.appendf("<fd%d>", fd);
  return desc.get();
}

void FdIo::setTimeout(int ms)
{
  if (in)
    fdIn()->timeoutMs = ms;
  if (out)
    fdOut()->timeoutMs = ms;
}

int FdIo::getError()
{
  if (error)
    return error;
  socklen_t len = sizeof(error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
    throw plat::SystemException("getsockopt", errno);
  return error;
}

void FdIo::setInterest(bool read, bool write)
{
  if (read == readInterest && write == writeInterest)
    return;
  readInterest = read;
  writeInterest = write;
  if (fdMgr)
    fdMgr->setInterest(this, read, write, false, false, false);
}

void FdIo::queueRead()
{
  fdMgr->pendingRead.insert(this);
  fdMgr->kickTimer.start(0);
}

void FdIo::queueWrite()
{
  fdMgr->pendingWrite.insert(this);
  fdMgr->kickTimer.start(0);
}

void FdIo::processRead()
{
  PLAT_ASSERT_AT(handler, "lib1/io/FdIo", 196);
  try {
    handler->readable(this);
  } catch (plat::Exception& e) {
    vlog.info("Read error: %s", e.text);
    shutdown(false, true);
  }
}

void FdIo::processWrite()
{
  try {
    awaitWritable = false;
    setInterest(readInterest, false);
    if (out->bufferedBytes()) {
      // Progress reports writeBlocked(false), which queues the next step.
      fdOut()->deliverBuffered(!fdOut()->noWait);
      return;
    }
    if (state == ShuttingDown) {
      shutdownTimer.start(0);
    } else if (state == ShutWriteWhenDrained) {
      out->shutdownWrite();
      fdMgr->pendingWrite.erase(this);
      fdMgr->workWrite.erase(this);
    } else {
      PLAT_ASSERT_AT(handler, "lib1/io/FdIo", 225);
      handler->writable(this);
    }
  } catch (plat::Exception& e) {
    vlog.info("Write error: %s", e.text);
    shutdown(false, true);
  }
}

void FdIo::writeBlocked(rdr::FdOutStream* stream, bool blocked)
{
  if (blocked) {
    setInterest(readInterest, true);
    if (fdMgr)
      lazyFlushTimer.start(lazyFlushMs());
  } else if (fdMgr) {
    lazyFlushTimer.stop();
    queueWrite();
  }
}

void FdIo::writeShut(rdr::FdOutStream* stream)
{
  if (state == Open)
    state = ShutWriteWhenDrained;
}

bool FdIo::timeout(plat::Timer* timer)
{
  if (timer == &lazyFlushTimer) {
    PLAT_ASSERT_AT(handler, "lib1/io/FdIo", 151);
    // The peer has taken nothing for too long: the handler's next read
    // fails and it closes the transport.
    fdIn()->shutDown = true;
    if (readInterest && fdMgr)
      queueRead();
  } else if (timer == &shutdownTimer) {
    vlog.debug("shutdown complete %p (fd=%d)", (void*)this, fd);
    if (handler) {
      try {
        handler->closed(this);
      } catch (plat::Exception& e) {
        vlog.info("Shutdown error: %s", e.text);
      }
    }
    if (fdMgr)
      fdMgr->registerHandler(this, false);
    handler = nullptr;
    delete this;
  }
  return false;
}

void FdIo::setError(int err)
{
  error = err;
}

void FdIo::fdManagerGone()
{
  if (state == ShuttingDown) {
    if (handler) {
      try {
        handler->closed(this);
      } catch (plat::Exception& e) {
        vlog.info("Shutdown error: %s", e.text);
      }
    }
    vlog.debug("shutdown completed by FdManager dtor %p (fd=%d)", (void*)this, fd);
    handler = nullptr;
    delete this;
    return;
  }
  // Back to blocking mode: the streams wait again, and a later manager
  // starts from no interests.
  handler = nullptr;
  lazyFlushTimer.stop();
  fdMgr = nullptr;
  readInterest = writeInterest = false;
  if (in)
    fdIn()->nonBlocking = false;
  if (out)
    fdOut()->noWait = false;
}

}  // namespace io
