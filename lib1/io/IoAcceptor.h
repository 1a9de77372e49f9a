// Anything that takes over a connected transport.

#ifndef LIB1_IO_IOACCEPTOR_H
#define LIB1_IO_IOACCEPTOR_H

namespace io {

class Io;

class IoAcceptor {
public:
  // From here on the acceptor uses the transport and ends it with its
  // shutdown.
  virtual void accept(Io* io) = 0;
  virtual ~IoAcceptor() {}
};

}  // namespace io

#endif
