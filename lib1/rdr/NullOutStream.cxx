/*
 * Throws output away: writeBytes only counts, and writeData reports every byte as taken.
 */
#include "lib1/rdr/NullOutStream.h"

namespace rdr {

void NullOutStream::writeBytes(const void*, int len)
{
  total += static_cast<uint32_t>(len);
}

int NullOutStream::writeData(const uint8_t*, int len, bool)
{
  return len;
}

}  // namespace rdr
