// The RFB encodings that this library knows by name, with the two rules the
// server derives from them: which encodings are interchangeable and which
// form the standard lossless set.
//
// An unknown number is named with a text in a buffer that the function owns
// and that the next unknown lookup overwrites: use the result at once.

#ifndef LIBS_RFB_ENCODINGS_H
#define LIBS_RFB_ENCODINGS_H

namespace rfb {

struct EncodingRow {
  int number;
  const char* name;
};

// Searches run in this order.
extern const EncodingRow encodingTable[13];

// The number of the first row whose name equals name ignoring ASCII case;
// -1 when none does.
int encodingNum(const char* name);
// The name of the first row with that number, else "[unknown encoding %d]".
const char* encodingName(int encoding);
// Equal numbers, or Hextile and TRLE, or ZRLE and JRLE, in either order.
bool encodingsEquivalent(int a, int b);
// Raw, RRE, Hextile, Zlib, TRLE and ZRLE.
bool isStandardLosslessEncoding(int encoding);

}  // namespace rfb

#endif
