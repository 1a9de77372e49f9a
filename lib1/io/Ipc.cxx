/*
 * Forwards a transport's events to the owner's callback and keeps io, in and out in step: accept
 * sets all three and release resets them. close, the destructor and closed all detach through
 * release.
 */
#include "lib1/io/Ipc.h"

#include "lib1/io/Io.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/InStream.h"

namespace io {

plat::LogWriter Ipc::vlog("Ipc");

Ipc::Ipc(const char* name, Callback* callback, bool suspended)
  : name(name), callback(callback), io(nullptr), in(nullptr), out(&nullOut), suspended(suspended)
{
}

Ipc::~Ipc()
{
  close();
}

void Ipc::accept(Io* transport)
{
  PLAT_ASSERT_AT(!io, "lib1/io/Ipc", 29);
  io = transport;
  in = io->in;
  out = io->out;
  // Comes last, since it installs the handler and marks the input stream just stored.
  setSuspended(suspended);
}

void Ipc::setSuspended(bool flag)
{
  suspended = flag;
  if (io)
    io->setHandler(suspended ? nullptr : this, true);
  // A handler-driven reader resumes from checkpoints; a suspended one reads
  // from streams that wait.
  if (in)
    in->rewindable = !suspended;
}

Io* Ipc::release()
{
  if (!io)
    return nullptr;
  io->setHandler(nullptr, false);
  Io* transport = io;
  in = nullptr;
  out = &nullOut;
  io = nullptr;
  return transport;
}

void Ipc::close()
{
  if (Io* transport = release())
    transport->shutdown(false, false);
}

void Ipc::readable(Io* transport)
{
  try {
    callback->readable(this);
  } catch (rdr::BlockException&) {
    // More input will come.
  } catch (plat::Exception& e) {
    vlog.debug("%s: %s", name, e.text);
    // The callback may have released the transport before throwing. Otherwise the true asks for
    // closed, through which the owner learns of the loss.
    if (io)
      io->shutdown(false, true);
  }
}

void Ipc::closed(Io* transport)
{
  // Detaching first lets the owner accept a new transport from within its callback.
  release();
  callback->closed(this);
}

}  // namespace io
