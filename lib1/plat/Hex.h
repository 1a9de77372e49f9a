// Hexadecimal text.

#ifndef LIB1_PLAT_HEX_H
#define LIB1_PLAT_HEX_H

#include "lib1/plat/MBuf.h"

namespace plat {

// 0..15 to '0'..'9', 'a'..'f'; anything else throws AssertionFail.
char hexDigit(int i);
// A new[] text of 2*len lower-case digits, high half of each byte first.
char* binToHex(int len, const char* bytes);
// Adds one hexadecimal digit (either case) to *acc; false when ch is none.
bool addHexDigit(int ch, int* acc);
// Decodes pairs of digits into out; false (out empty) for odd length or a
// non-digit. out keeps its wipe flag.
bool hexToBin(const char* hex, MBuf<unsigned char>& out);

}  // namespace plat

#endif
