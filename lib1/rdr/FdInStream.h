// A buffered input stream over a file descriptor, normally a connected socket
// in non-blocking mode.
//
// When the descriptor has no data the stream either waits for it in select()
// (blocking mode, with an optional time-out) or reports that nothing can be
// read now (nonBlocking, for an event loop that waits instead). On a socket
// that its owner keeps in blocking mode, a wait without time-out is the
// read itself.

#ifndef LIB1_RDR_FDINSTREAM_H
#define LIB1_RDR_FDINSTREAM_H

#include <sys/types.h>

#include "lib1/rdr/BufferedInStream.h"

namespace rdr {

class FdInStream : public BufferedInStream {
public:
  // timeoutMs negative: no limit. bufSize negative: 16800.
  explicit FdInStream(int fd, int timeoutMs = -1, int bufSize = -1, bool closeWhenDone = false,
                      bool nonBlocking = false);
  ~FdInStream() override;

  int getFd() const { return fd; }

  // Settings the owner may change at any time.
  int timeoutMs;
  bool closeWhenDone;
  bool nonBlocking;
  // Once set, every refill fails with plat::TimedOut.
  bool shutDown;
  // The descriptor is a socket in blocking mode (false when constructed;
  // the owner that keeps it so sets it): a refill with no time-out then
  // waits in read() itself, one select() fewer per wait, and every other
  // read takes only what is there (MSG_DONTWAIT), as on a non-blocking
  // descriptor.
  bool blockingSocket;

protected:
  // One read() of as much as the buffer takes.
  int fillBuffer(uint8_t* buf, int maxLen) override;

private:
  // One read that waits only when mayWait and the descriptor is blocking.
  ssize_t readOnce(uint8_t* buf, int maxLen, bool mayWait);

  int fd;
  // The last read returned less than it asked for.
  bool drained;
};

}  // namespace rdr

#endif
