// An input stream over a fixed block of memory.

#ifndef LIB1_RDR_MEMINSTREAM_H
#define LIB1_RDR_MEMINSTREAM_H

#include "lib1/rdr/InStream.h"

namespace rdr {

class MemInStream : public InStream {
public:
  // deleteWhenDone: the block was allocated with new[] and is freed with the
  // stream.
  MemInStream(const void* data, int len, bool deleteWhenDone = false);
  ~MemInStream() override;

  int pos() override;
  bool atEnd() override;
  // There is never more: reading past the block is the end of the stream.
  bool overrun(int itemSize) override;

private:
  const uint8_t* start;
  bool deleteWhenDone;
};

}  // namespace rdr

#endif
