// A connected transport: an input stream, an output stream and the flag
// strings that describe the connection.
//
// Calling order: create the transport, hand it to an acceptor (which may set
// a handler), use the streams, and end it with shutdown, after which the
// transport deletes itself. A transport is deleted directly only when no
// shutdown is pending.

#ifndef LIB1_IO_IO_H
#define LIB1_IO_IO_H

#include <set>

#include "lib1/plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class FdIo;
class IoHandler;

class Io {
public:
  Io() : in(nullptr), out(nullptr) {}
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  // A handler makes the transport event-driven through the thread's
  // descriptor manager; null returns it to blocking use.
  virtual void setHandler(IoHandler* handler, bool readable) = 0;
  // Never throws; the transport deletes itself, at once or after the
  // manager's next pass.
  virtual void shutdown(bool flush, bool tellHandler) = 0;
  // Asks for a readable event on the next pass although no new bytes came.
  virtual void markReadable();
  virtual FdIo* fdIo() { return nullptr; }
  virtual void* nullResultA() { return nullptr; }
  virtual void* nullResultB() { return nullptr; }
  virtual const char* description() = 0;
  virtual const char* peerName() = 0;
  virtual const char* peerEndpoint() { return peerName(); }
  virtual const char* emptyTextA() = 0;
  virtual const char* emptyTextB() = 0;
  // Milliseconds a blocking read or flush may wait; -1 for no limit.
  virtual void setTimeout(int ms) = 0;
  virtual ~Io() {}

  // The wire form of a flag set: a count byte, then each flag as an 8-bit
  // length and its bytes, in the set's order.
  static void writeFlags(rdr::OutStream* out, const std::set<plat::String>& flags);
  // Adds the flags read to the set; nothing is removed.
  static void readFlags(rdr::InStream* in, std::set<plat::String>& flags);

  rdr::InStream* in;
  rdr::OutStream* out;
  std::set<plat::String> flags;
};

}  // namespace io

#endif
