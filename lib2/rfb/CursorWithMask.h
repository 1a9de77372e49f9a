// A cursor whose visible pixels are marked by a 1-bit mask: (width + 7) / 8
// bytes a row, rows top to bottom, the most significant bit leftmost.

#ifndef LIB2_RFB_CURSORWITHMASK_H
#define LIB2_RFB_CURSORWITHMASK_H

#include "lib2/rfb/Cursor.h"

namespace rfb {

class CursorWithMask : public Cursor {
public:
  // 0 x 0 in the default format, no mask.
  CursorWithMask();
  // Empty, in pf with cm (not owned).
  CursorWithMask(const PixelFormat& pf, ColourMap* cm);
  ~CursorWithMask() override;

  void drawOnto(WritablePixelBuffer* target, const Point& pos) override;
  Cursor* clone() const override;
  bool equals(const Cursor* other) const override;
  uint8_t* getTwoColourBitmap(Colour* colourA, Colour* colourB) const override;
  void cropToVisible() override;
  void toMaskCursor(CursorWithMask* target) override;
  void toAlphaCursor(CursorWithAlpha* target) override;

  // Places and sizes the cursor; the mask is replaced (uninitialised) only
  // when it has to grow.
  void setRect(const Rect& r);
  // Grows the visible area by one pixel in the four directions, the new
  // pixels taking the value *pixel. Size and hotspot stay.
  void addOutline(const uint32_t* pixel);

  int maskStride() const { return (width() + 7) / 8; }
  int maskBytes() const { return maskStride() * height(); }
  bool isVisible(int x, int y) const;

  // Built-ins in rgb111: an invisible 1 x 1 cursor, reset on every call,
  // and a 5 x 5 dot, a white ring around a black centre, hotspot 2,2.
  static CursorWithMask* emptyCursor();
  static CursorWithMask* dotCursor();

  uint8_t* mask;

private:
  // Takes the pixels and the mask of other, which is left without them.
  void takeImage(CursorWithMask* other);
};

}  // namespace rfb

#endif
