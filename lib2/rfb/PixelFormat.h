// How a colour is packed into a pixel value and how that value lies in
// memory, with the 16-byte RFB wire form (whose three padding bytes carry the
// alpha shift and maximum) and the short text forms.

#ifndef LIB2_RFB_PIXELFORMAT_H
#define LIB2_RFB_PIXELFORMAT_H

#include <cstdint>

#include "lib2/rfb/Colour.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {
class ColourMap;
}

class PixelFormat {
public:
  // depth 8 (8 bpp) bgr233.
  PixelFormat();
  // Alpha shift comes before alpha max, which is the last argument.
  PixelFormat(int bpp, int depth, bool bigEndian, bool trueColour, int redMax, int greenMax, int blueMax,
              int redShift, int greenShift, int blueShift, int alphaShift = 0, int alphaMax = 0);

  bool equal(const PixelFormat& other) const;
  bool operator==(const PixelFormat& other) const { return equal(other); }
  bool operator!=(const PixelFormat& other) const { return !equal(other); }

  // The same bytes described in little-endian order; false (and unchanged)
  // when a component does not lie on a byte boundary.
  bool makeLittleEndian();
  // Moves the top two components of a true-colour format onto byte
  // boundaries, widening the pixel when the bits no longer fit.
  void alignToBytes();

  void read(rdr::InStream& is);
  void write(rdr::OutStream& os) const;

  // "palN" or "rgbXYZ"/"bgrXYZ"; false leaves the format partly or wholly
  // unchanged.
  bool parse(const char* text);
  // Appends the text form to the text in buf, a buffer of printSize bytes.
  enum { printSize = 128 };
  void print(char* buf) const;

  int bytesPerPixel() const { return bpp / 8; }
  bool hasAlpha() const { return alphaMax != 0; }

  // A colour-map format converts through cm; without one every pixel reads
  // as opaque black and every colour packs to index 0.
  void rgbFromPixel(uint32_t pixel, rfb::Colour& out, rfb::ColourMap* cm) const;
  uint32_t pixelFromRgb(const rfb::Colour& c, rfb::ColourMap* cm) const;
  // A big-endian format's 16 and 32-bit values are byte-swapped between the
  // packed colour and the stored value; the swap is its own inverse.
  uint32_t swapIfBigEndian(uint32_t v) const
  {
    if (!bigEndian)
      return v;
    if (bpp == 32)
      return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
    if (bpp == 16)
      return ((v >> 8) & 0xff) | ((v & 0xff) << 8);
    return v;
  }

  static const PixelFormat& rgb888();
  static const PixelFormat& bgr888();
  static const PixelFormat& rgb565();
  static const PixelFormat& rgb555();
  static const PixelFormat& rgb222();
  static const PixelFormat& rgb111();
  static const PixelFormat& pal8();
  static const PixelFormat& argb8888();
  static const PixelFormat& argb8888Alt();
  static const PixelFormat& rgbBE32();

  uint8_t bpp;
  uint8_t depth;
  bool bigEndian;
  bool trueColour;
  uint16_t redMax;
  uint16_t greenMax;
  uint16_t blueMax;
  uint16_t alphaMax;
  uint8_t redShift;
  uint8_t greenShift;
  uint8_t blueShift;
  uint8_t alphaShift;
};

#endif
