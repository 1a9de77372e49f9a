// A buffered output stream over a file descriptor, normally a connected
// socket in non-blocking mode.
//
// A delivery that the descriptor cannot take waits in select() when the
// caller waits (with an optional time-out) and otherwise reports that nothing
// went; the buffer grows meanwhile up to its maximum (BufferedOutStream).

#ifndef LIB1_RDR_FDOUTSTREAM_H
#define LIB1_RDR_FDOUTSTREAM_H

#include "lib1/rdr/BufferedOutStream.h"

namespace rdr {

class FdOutStream : public BufferedOutStream {
public:
  class Callback {
  public:
    // After every delivery attempt: whether it delivered nothing.
    virtual void writeBlocked(FdOutStream* stream, bool blocked) = 0;
    // The writing side is being shut down.
    virtual void writeShut(FdOutStream* stream) = 0;
    virtual ~Callback() {}
  };

  // timeoutMs negative: no limit. maxBufSize negative: the current value of
  // MaxOutBufferSize.
  explicit FdOutStream(int fd, int timeoutMs = -1, int maxBufSize = -1,
                       bool closeWhenDone = false);
  // Delivers what the descriptor takes without waiting (failures ignored),
  // then closes the descriptor when closeWhenDone.
  ~FdOutStream() override;

  // Shuts the descriptor's writing side down once nothing is buffered; until
  // then it only tells the callback, and the owner calls again when the
  // buffer has drained.
  bool shutdownWrite() override;

  int getFd() const { return fd; }

  int timeoutMs;
  bool closeWhenDone;
  // Not owned; null when constructed.
  Callback* callback;
  // The descriptor is a socket in blocking mode (false when constructed;
  // the owner that keeps it so sets it): writes then take only the room
  // there is (MSG_DONTWAIT), so that only select() waits, with its time-out,
  // as on a non-blocking descriptor.
  bool blockingSocket;

protected:
  int writeData(const uint8_t* data, int len, bool wait) override;

private:
  int fd;
};

}  // namespace rdr

#endif
