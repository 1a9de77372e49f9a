/*
 * Refills its buffer by decoding digit pairs from the underlying stream, so that "2f" becomes the
 * byte 47.
 */
#include "lib1/rdr/HexInStream.h"

#include "lib1/plat/Exception.h"
#include "lib1/plat/Hex.h"

namespace rdr {

namespace {

int digitValue(uint8_t c)
{
  int value = 0;
  if (!plat::addHexDigit(c, &value))
    throw plat::Exception("Invalid hex digit");
  return value;
}

}  // namespace

HexInStream::HexInStream(InStream* underlying, int bufSize)
    : BufferedInStream(bufSize), underlying(underlying)
{
  underlying->checkpoint();
}

HexInStream::~HexInStream() {}

int HexInStream::fillBuffer(uint8_t* buf, int maxLen)
{
  uint8_t pair[2];
  int n = maxLen;
  const uint8_t* digits = underlying->readItems(pair, 2, &n);
  for (int i = 0; i < n; i++)
    buf[i] = static_cast<uint8_t>((digitValue(digits[2 * i]) << 4) | digitValue(digits[2 * i + 1]));
  // The decoded bytes are in buf now, so a later rewind of the underlying stream must not bring
  // their digits back. An invalid digit throws before this point.
  underlying->checkpoint();
  return n;
}

}  // namespace rdr
