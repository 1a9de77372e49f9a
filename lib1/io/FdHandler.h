// The face of a descriptor-driven object that a descriptor manager sees.

#ifndef LIB1_IO_FDHANDLER_H
#define LIB1_IO_FDHANDLER_H

namespace io {

class FdHandler {
public:
  FdHandler() : fd(-1) {}
  virtual ~FdHandler() {}

  virtual void processRead() = 0;
  virtual void processWrite() {}
  // The manager's last error code for the descriptor.
  virtual void setError(int err) {}
  virtual void emptyHook() {}
  // The manager is being destroyed while this handler is registered.
  virtual void fdManagerGone() {}

  // The descriptor the manager watches; -1 for none.
  int fd;
};

}  // namespace io

#endif
