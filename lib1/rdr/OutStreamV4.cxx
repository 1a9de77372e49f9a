/*
 * Encodes frame headers: a last frame of 5 bytes gives 0x8005.
 */
#include "lib1/rdr/OutStreamV4.h"

namespace rdr {

void OutStreamV4::writeHeader(int len, bool last, bool)
{
  writeU16(static_cast<uint16_t>(len | (last ? 0x8000 : 0)));
}

}  // namespace rdr
