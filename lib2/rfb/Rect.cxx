/*
 * Appends a rectangle's corners as text to a 64-byte buffer.
 */
#include "lib2/rfb/Rect.h"

#include "lib1/plat/String.h"

void Rect::toString(char* buf) const
{
  plat::strAppendf(buf, 64, "%d,%d to %d,%d", tl.x, tl.y, br.x, br.y);
}
