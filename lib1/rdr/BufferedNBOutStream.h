// A buffered output stream whose buffer never grows: when it is full the
// writer waits for the sink, and writableBytes never holds a writer back.

#ifndef LIB1_RDR_BUFFEREDNBOUTSTREAM_H
#define LIB1_RDR_BUFFEREDNBOUTSTREAM_H

#include "lib1/rdr/BufferedOutStream.h"

namespace rdr {

class BufferedNBOutStream : public BufferedOutStream {
public:
  explicit BufferedNBOutStream(int bufSize = -1) : BufferedOutStream(bufSize, 0) {}

  int writableBytes() override;
};

}  // namespace rdr

#endif
