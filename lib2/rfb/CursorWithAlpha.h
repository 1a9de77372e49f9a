// A cursor whose pixels carry alpha premultiplied into the colour
// components, in a true-colour format with alpha.

#ifndef LIB2_RFB_CURSORWITHALPHA_H
#define LIB2_RFB_CURSORWITHALPHA_H

#include "lib2/rfb/Cursor.h"

namespace rfb {

class CursorWithAlpha : public Cursor {
public:
  // A little-endian copy of pf (when it can be made one) over r, with
  // uninitialised pixels.
  CursorWithAlpha(const PixelFormat& pf, const Rect& r);

  void drawOnto(WritablePixelBuffer* target, const Point& pos) override;
  Cursor* clone() const override;
  bool equals(const Cursor* other) const override;
  uint8_t* getTwoColourBitmap(Colour* colourA, Colour* colourB) const override;
  void cropToVisible() override;
  void toMaskCursor(CursorWithMask* target) override;
  void toAlphaCursor(CursorWithAlpha* target) override;

  // Alpha (0..255) of one pixel.
  int alphaAt(int x, int y) const;

  // Pixels with a greater alpha are visible in a mask cursor.
  int alphaThreshold;
};

}  // namespace rfb

#endif
