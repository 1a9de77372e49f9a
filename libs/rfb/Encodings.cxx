/*
 * Linear searches over one fixed table translate between encoding numbers and names, and two fixed
 * rules group encodings by number. The results point into the table, except that an unknown number
 * is formatted into one static string shared by all callers.
 */
#include "libs/rfb/Encodings.h"

#include <strings.h>

#include "lib1/plat/DString.h"

namespace rfb {

const EncodingRow encodingTable[13] = {
    {0, "Raw"},     {1, "CopyRect"}, {2, "RRE"},     {5, "Hextile"},
    {6, "Zlib"},    {15, "TRLE"},    {16, "ZRLE"},   {21, "JPEG"},
    {22, "JRLE"},   {-239, "Cursor"}, {-314, "CursorWithAlpha"},
    {-311, "CursorWithAlphaOld"},     {-223, "DesktopSize"},
};

int encodingNum(const char* name)
{
  if (!name)
    return -1;
  for (const EncodingRow& row : encodingTable) {
    if (strcasecmp(row.name, name) == 0)
      return row.number;
  }
  return -1;
}

const char* encodingName(int encoding)
{
  for (const EncodingRow& row : encodingTable) {
    if (row.number == encoding)
      return row.name;
  }
  static plat::DString unknown;
  // Emptied first, because appendf adds to what the previous unknown number left.
  unknown.replace(0, unknown.length(), "");
  return unknown.appendf("[unknown encoding %d]", encoding).get();
}

bool encodingsEquivalent(int a, int b)
{
  if (a == b)
    return true;
  auto pair = [a, b](int x, int y) { return (a == x && b == y) || (a == y && b == x); };
  // The two pairs stay separate: 15 matches 5 and 16 matches 22, but 15 does not match 16.
  return pair(5, 15) || pair(16, 22);
}

bool isStandardLosslessEncoding(int encoding)
{
  switch (encoding) {
  case 0: case 2: case 5: case 6: case 15: case 16:
    return true;
  default:
    return false;
  }
}

}  // namespace rfb
