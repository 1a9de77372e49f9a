// A hex-and-text dump of bytes to standard error, the wire trace of the
// buffered streams.

#ifndef LIB1_RDR_HEXDUMP_H
#define LIB1_RDR_HEXDUMP_H

#include <cstdint>

namespace rdr {

// Lines of 16 bytes in four groups, each line followed by its bytes as text
// (32-126 as themselves, others as '.'); contPrefix starts every line after
// the first.
void hexDump(const char* prefix, const char* contPrefix, const uint8_t* data, int len);

}  // namespace rdr

#endif
