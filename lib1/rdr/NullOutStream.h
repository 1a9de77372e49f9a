// An output stream that counts and discards everything written to it.

#ifndef LIB1_RDR_NULLOUTSTREAM_H
#define LIB1_RDR_NULLOUTSTREAM_H

#include "lib1/rdr/BufferedNBOutStream.h"

namespace rdr {

class NullOutStream : public BufferedNBOutStream {
public:
  NullOutStream() : BufferedNBOutStream(1024) {}

  // Only counted: nothing is copied.
  void writeBytes(const void* data, int len) override;

protected:
  int writeData(const uint8_t* data, int len, bool wait) override;
};

}  // namespace rdr

#endif
