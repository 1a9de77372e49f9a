// The V4 framing on the output side: frames of at most 32766 payload bytes,
// each behind a 16-bit big-endian header with bit 15 set on the last frame of
// a message and bits 0-14 the payload length.

#ifndef LIB1_RDR_OUTSTREAMV4_H
#define LIB1_RDR_OUTSTREAMV4_H

#include "lib1/rdr/FramedOutStream.h"

namespace rdr {

class OutStreamV4 : public FramedOutStream {
public:
  static constexpr int maxPayload = 32766;
  static constexpr int headerSize = 2;

  explicit OutStreamV4(OutStream* underlying)
    : FramedOutStream(underlying, maxPayload, headerSize)
  {
  }

protected:
  void writeHeader(int len, bool last, bool first) override;
};

}  // namespace rdr

#endif
