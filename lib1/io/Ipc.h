// A byte-stream channel over one connected transport that tells its owner
// when input arrives and when the transport has gone.
//
// Unless suspended, the channel makes itself the transport's handler, so that
// the thread's descriptor manager drives it. A suspended channel leaves the
// transport in blocking mode and its owner reads by itself.

#ifndef LIB1_IO_IPC_H
#define LIB1_IO_IPC_H

#include "lib1/io/IoAcceptor.h"
#include "lib1/io/IoHandler.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/NullOutStream.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class Ipc : public IoAcceptor, private IoHandler {
public:
  // The owner's side.
  class Callback {
  public:
    // Input is available.
    virtual void readable(Ipc* ipc) = 0;
    // The transport has gone and the channel is detached.
    virtual void closed(Ipc* ipc) {}
    virtual ~Callback() {}
  };

  // name is not copied: it must outlive the channel.
  Ipc(const char* name, Callback* callback, bool suspended);
  // Closes the channel.
  ~Ipc() override;
  Ipc(const Ipc&) = delete;
  Ipc& operator=(const Ipc&) = delete;

  // Attaches a transport; a second one while one is attached is fatal.
  void accept(Io* transport) override;
  void setSuspended(bool flag);
  // Detaches the transport without shutting it down and returns it (null
  // when none was attached).
  Io* release();
  // Detaches the transport and shuts it down, which deletes it.
  void close();

  // Shared with the named-message channel built on this one.
  static plat::LogWriter vlog;

  const char* name;
  Callback* callback;
  // Not owned while attached: a close hands it to its own shutdown.
  Io* io;
  // The transport's streams while attached; no input and the null output
  // otherwise, so that writes while detached go nowhere.
  rdr::InStream* in;
  rdr::OutStream* out;
  rdr::NullOutStream nullOut;
  bool suspended;

private:
  void readable(Io* transport) override;
  void closed(Io* transport) override;
};

}  // namespace io

#endif
