// The receiver of a transport's events in handler mode.

#ifndef LIB1_IO_IOHANDLER_H
#define LIB1_IO_IOHANDLER_H

namespace io {

class Io;

class IoHandler {
public:
  // Input is available, or the next read will fail.
  virtual void readable(Io* io) = 0;
  // The transport can take output.
  virtual void writable(Io* io) {}
  // A shutdown that kept the handler has completed; the transport is about
  // to delete itself.
  virtual void closed(Io* io) {}
  virtual ~IoHandler() {}
};

}  // namespace io

#endif
