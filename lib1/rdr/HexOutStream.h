// An output stream that writes each byte into another stream as two
// lower-case hexadecimal digits, high nibble first.

#ifndef LIB1_RDR_HEXOUTSTREAM_H
#define LIB1_RDR_HEXOUTSTREAM_H

#include "lib1/rdr/BufferedOutStream.h"

namespace rdr {

class HexOutStream : public BufferedOutStream {
public:
  // underlying is not owned and must outlive this stream. bufSize negative:
  // 16384, growing up to MaxOutBufferSize.
  explicit HexOutStream(OutStream* underlying, int bufSize = -1);
  // Frees what is still buffered without encoding it: the writer flushes
  // first.
  ~HexOutStream() override;

  // Encodes the buffer, then flushes the underlying stream.
  void flush() override;
  OutStream* bottom() override;
  int writableBytes() override;
  bool shutdownWrite() override;

protected:
  // Encodes straight into the underlying window.
  int writeData(const uint8_t* data, int len, bool wait) override;

private:
  OutStream* underlying;
};

}  // namespace rdr

#endif
