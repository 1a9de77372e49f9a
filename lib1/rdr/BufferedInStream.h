// An input stream with an owned buffer that a subclass refills in bulk.
//
// The window and the checkpoint always lie inside the buffer. A refill first
// moves everything from the checkpoint on to the buffer's start, so a rewind
// still finds its bytes; a record longer than the buffer therefore cannot be
// read restartably ("InStream overrun: buffer size exceeded").

#ifndef LIB1_RDR_BUFFEREDINSTREAM_H
#define LIB1_RDR_BUFFEREDINSTREAM_H

#include "lib1/rdr/InStream.h"

namespace rdr {

class BufferedInStream : public InStream {
public:
  // bufSize negative: 16800.
  explicit BufferedInStream(int bufSize = -1);
  ~BufferedInStream() override;

  int pos() override;
  bool overrun(int itemSize) override;

  // Dumps every refill to standard error.
  bool trace;

protected:
  // Stores up to maxLen bytes at buf and returns how many; 0 when nothing can
  // be read now without blocking. The end of the data and failures are
  // thrown.
  virtual int fillBuffer(uint8_t* buf, int maxLen) = 0;

  int bufSize;
  uint32_t offset;
  uint8_t* start;
};

}  // namespace rdr

#endif
