// An input stream of the bytes that pairs of hexadecimal digits in another
// stream stand for (0-9, a-f and A-F; nothing else, no white space).

#ifndef LIB1_RDR_HEXINSTREAM_H
#define LIB1_RDR_HEXINSTREAM_H

#include "lib1/rdr/BufferedInStream.h"

namespace rdr {

class HexInStream : public BufferedInStream {
public:
  // underlying is not owned and must outlive this stream. bufSize negative:
  // 16800.
  explicit HexInStream(InStream* underlying, int bufSize = -1);
  ~HexInStream() override;

protected:
  // Decodes straight from the underlying window, pairs at a time, moving the
  // underlying checkpoint past what it consumed.
  int fillBuffer(uint8_t* buf, int maxLen) override;

private:
  InStream* underlying;
};

}  // namespace rdr

#endif
