// The V4 framing on the input side: a 16-bit big-endian header before each
// payload, bit 15 set on the last frame of a message and bits 0-14 the payload
// length (up to 32767).

#ifndef LIB1_RDR_INSTREAMV4_H
#define LIB1_RDR_INSTREAMV4_H

#include "lib1/rdr/FramedInStream.h"

namespace rdr {

class InStreamV4 : public FramedInStream {
public:
  explicit InStreamV4(InStream* underlying) : FramedInStream(underlying) {}

protected:
  void readHeader(int* len, bool* last, bool first) override;
  int headerSize() const override { return 2; }
};

}  // namespace rdr

#endif
