// An unpacked colour: each component 0..255, a the opacity (255 opaque).

#ifndef LIB2_RFB_COLOUR_H
#define LIB2_RFB_COLOUR_H

#include <cstdint>

namespace rfb {

struct Colour {
  Colour() : r(0), g(0), b(0), a(0) {}
  Colour(int r_, int g_, int b_, int a_ = 255) : r(r_), g(g_), b(b_), a(a_) {}

  bool operator==(const Colour& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  bool operator!=(const Colour& c) const { return !(*this == c); }

  int32_t r;
  int32_t g;
  int32_t b;
  int32_t a;
};

}  // namespace rfb

#endif
