/*
 * Buffers bytes and encodes them as digit pairs in the underlying stream's window. flush first
 * empties this stream's own buffer, then flushes the stream below, so that the new digits leave
 * too.
 */
#include "lib1/rdr/HexOutStream.h"

namespace rdr {

namespace {

const char digits[] = "0123456789abcdef";

}  // namespace

HexOutStream::HexOutStream(OutStream* underlying, int bufSize)
    : BufferedOutStream(bufSize, -1), underlying(underlying)
{
}

HexOutStream::~HexOutStream() {}

int HexOutStream::writeData(const uint8_t* data, int len, bool)
{
  // The underlying stream's overrun decides whether to wait.
  int n = len;
  std::ptrdiff_t room = underlying->getEnd() - underlying->getPtr();
  if (room < 2 * static_cast<std::ptrdiff_t>(len)) {
    // With 10 bytes to write and room for 5 digits, 2 bytes are encoded now; the return value
    // tells how many were taken. Room for a single digit is not enough, so overrun is asked for a
    // pair.
    if (room >= 2)
      n = static_cast<int>(room / 2);
    else
      n = underlying->overrun(2, len);
  }
  uint8_t* out = underlying->getPtr();
  for (int i = 0; i < n; i++) {
    out[2 * i] = static_cast<uint8_t>(digits[data[i] >> 4]);
    out[2 * i + 1] = static_cast<uint8_t>(digits[data[i] & 15]);
  }
  underlying->setPtr(out + 2 * n);
  return n;
}

void HexOutStream::flush()
{
  flushBuffer(!noWait);
  underlying->flush();
}

OutStream* HexOutStream::bottom()
{
  return underlying->bottom();
}

int HexOutStream::writableBytes()
{
  return underlying->writableBytes() / 2;
}

bool HexOutStream::shutdownWrite()
{
  return underlying->shutdownWrite();
}

}  // namespace rdr
