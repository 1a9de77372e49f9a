// A transport over one descriptor, with the descriptor streams.
//
// Two modes. With a handler set, the FdIo registers with the calling
// thread's descriptor manager, its streams never wait, and the manager's
// events drive it. Without one (the blocking mode, which needs no manager) a
// read that finds no data waits for it (in select(), or in read() on a
// socket kept blocking) and a flush waits until the descriptor takes every
// byte.

#ifndef LIB1_IO_FDIO_H
#define LIB1_IO_FDIO_H

#include "lib1/io/FdHandler.h"
#include "lib1/io/Io.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Timer.h"
#include "lib1/rdr/FdInStream.h"
#include "lib1/rdr/FdOutStream.h"

namespace io {

class FdManager;

class FdIo : public Io,
             private plat::Timer::Callback,
             private rdr::FdOutStream::Callback,
             private FdHandler {
public:
  // Initialises the socket utilities. With fd >= 0 calls setFd; with a
  // negative fd the FdIo has no descriptor and no streams until setFd.
  explicit FdIo(int fd, bool ownFd = true, bool awaitWritable = false, int inBufSize = -1,
                int outBufSize = -1, bool nonBlocking = true);
  // Closes an owned descriptor. Call directly only when no shutdown is
  // pending; otherwise the FdIo deletes itself.
  ~FdIo() override;

  // Gives the FdIo its descriptor and streams; only once. A negative buffer
  // size means the stream's default. nonBlocking lets the FdIo set the
  // descriptor's mode: a socket is blocking until the first handler is set
  // (a read without time-out waits in read() itself) and non-blocking from
  // then on; any other descriptor is made non-blocking at once. Either way
  // the streams wait only while no handler is set, and then only as long as
  // their time-out allows.
  void setFd(int newFd, bool ownFd, int inBufSize, int outBufSize, bool nonBlocking);

  void setHandler(IoHandler* handler, bool readable) override;
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override;
  FdIo* fdIo() override { return this; }
  void* nullResultA() override { return nullptr; }
  void* nullResultB() override { return nullptr; }
  // "<fd%d>", built on the first call and kept.
  const char* description() override;
  const char* peerName() override { return ""; }
  const char* emptyTextA() override { return ""; }
  const char* emptyTextB() override { return ""; }
  void setTimeout(int ms) override;

  // The pending socket error (SO_ERROR), or the error the manager reported;
  // the outcome of a non-blocking connect.
  int getError();
  int getFd() const { return fd; }
  rdr::FdInStream* fdIn() const { return static_cast<rdr::FdInStream*>(in); }
  rdr::FdOutStream* fdOut() const { return static_cast<rdr::FdOutStream*>(out); }

protected:
  bool timeout(plat::Timer* timer) override;
  void writeBlocked(rdr::FdOutStream* stream, bool blocked) override;
  void writeShut(rdr::FdOutStream* stream) override;
  void processRead() override;
  void processWrite() override;
  void setError(int err) override;
  void fdManagerGone() override;

  // Reports a change of interest to the manager, if any.
  void setInterest(bool read, bool write);

  enum State { Open = 0, ShutWriteWhenDrained = 1, ShuttingDown = 2 };

  // While true, handler mode waits for writability before the first
  // processWrite: the end of a non-blocking connect.
  bool awaitWritable;
  FdManager* fdMgr;
  bool ownFd;
  int error;
  // A subclass may store its own description before the first call.
  plat::DString desc;
  IoHandler* handler;
  plat::Timer lazyFlushTimer;
  plat::Timer shutdownTimer;
  bool readInterest;
  bool writeInterest;
  int state;

private:
  void queueRead();
  void queueWrite();
};

}  // namespace io

#endif
