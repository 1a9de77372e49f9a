#include "lib1/rdr/InStreamV4.h"

namespace rdr {

void InStreamV4::readHeader(int* len, bool* last, bool)
{
  // readU16 takes the bytes in place, or copies a header that straddles two
  // refills of the underlying stream.
  uint16_t header = underlying->readU16();
  *last = (header & 0x8000) != 0;
  *len = header & 0x7fff;
}

}  // namespace rdr
