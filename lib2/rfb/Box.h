// A 16-bit box, the unit a region is made of; x2 and y2 are exclusive.

#ifndef LIB2_RFB_BOX_H
#define LIB2_RFB_BOX_H

#include <cstdint>

#include "lib2/rfb/Rect.h"

struct Box {
  Box() : x1(0), y1(0), x2(0), y2(0) {}
  Box(int16_t x1_, int16_t y1_, int16_t x2_, int16_t y2_) : x1(x1_), y1(y1_), x2(x2_), y2(y2_) {}
  // Each corner coordinate clamped to the 16-bit range.
  explicit Box(const Rect& r) : x1(clamp(r.tl.x)), y1(clamp(r.tl.y)), x2(clamp(r.br.x)), y2(clamp(r.br.y))
  {
  }

  static int16_t clamp(int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

  bool isEmpty() const { return x1 >= x2 || y1 >= y2; }
  bool equals(const Box& b) const { return x1 == b.x1 && y1 == b.y1 && x2 == b.x2 && y2 == b.y2; }
  bool operator==(const Box& b) const { return equals(b); }
  bool operator!=(const Box& b) const { return !equals(b); }
  Rect toRect() const { return Rect(x1, y1, x2, y2); }

  int16_t x1;
  int16_t y1;
  int16_t x2;
  int16_t y2;
};

#endif
