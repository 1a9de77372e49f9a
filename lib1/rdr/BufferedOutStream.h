// An output stream with an owned buffer that a subclass drains in bulk.
//
// Bytes between flushPtr and ptr are buffered and not yet delivered. When
// room is needed the stream first delivers what the sink takes without
// waiting, then grows the buffer (doubling, up to maxSize) while the sink
// lags, and only then waits for the sink: a fast writer facing a slow peer
// keeps going until maxSize bytes are pending.

#ifndef LIB1_RDR_BUFFEREDOUTSTREAM_H
#define LIB1_RDR_BUFFEREDOUTSTREAM_H

#include "lib1/rdr/OutStream.h"

namespace rdr {

class BufferedOutStream : public OutStream {
public:
  // bufSize negative: 16384. maxSize negative: the current value of the
  // parameter MaxOutBufferSize; never below bufSize.
  explicit BufferedOutStream(int bufSize = -1, int maxSize = -1);
  // Frees the buffer without delivering it; sinks that must not lose data
  // deliver in their own destructors.
  ~BufferedOutStream() override;

  int length() override;
  // Delivers all buffered bytes, waiting unless noWait is set.
  void flush() override;
  int bufferedBytes() override;
  int writableBytes() override;
  int overrun(int itemSize, int nItems) override;

  // Delivers buffered bytes until none is left; false at the first delivery
  // that moves nothing. The buffer itself is not reset.
  bool deliverBuffered(bool wait);
  // Delivers every buffered byte: true when all went (the buffer is then
  // empty again), false when the sink refused more without waiting.
  bool flushBuffer(bool wait);

  // flush() delivers only what the sink takes without waiting.
  bool noWait;
  // Dumps every delivery to standard error.
  bool trace;

protected:
  // Delivers up to len bytes and returns how many; 0 means nothing could be
  // delivered without waiting when wait is false.
  virtual int writeData(const uint8_t* data, int len, bool wait) = 0;

  int bufSize;
  int maxSize;
  uint32_t total;
  uint8_t* start;
  uint8_t* flushPtr;

private:
  bool deliverOnce(bool wait);
};

}  // namespace rdr

#endif
