// A cursor image: a small picture with a hotspot and a notion of which of
// its pixels are visible. Coordinates are relative to the hotspot: the
// pixel buffer's origin is minus the hotspot, so drawing at a point puts
// the hotspot on that point.

#ifndef LIB2_RFB_CURSOR_H
#define LIB2_RFB_CURSOR_H

#include <cstdint>

#include "lib2/rfb/ManagedPixelBuffer.h"

namespace rfb {

class CursorWithAlpha;
class CursorWithMask;

class Cursor {
public:
  Cursor() {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  virtual ~Cursor() {}

  // Draws the visible pixels with the hotspot at pos.
  virtual void drawOnto(WritablePixelBuffer* target, const Point& pos) = 0;
  // A copy of the same kind, owned by the caller.
  virtual Cursor* clone() const = 0;
  // False for null and for the other kind of cursor.
  virtual bool equals(const Cursor* other) const = 0;
  // A bitmap (most significant bit leftmost, (width + 7) / 8 bytes a row,
  // freed by the caller with delete[]) with a bit set for colour B, when the
  // visible pixels use at most two values; null otherwise.
  virtual uint8_t* getTwoColourBitmap(Colour* colourA, Colour* colourB) const = 0;
  // Shrinks the image to its visible pixels, keeping the hotspot's corner.
  virtual void cropToVisible() = 0;
  // Makes target show this image, in target's pixel format.
  virtual void toMaskCursor(CursorWithMask* target) = 0;
  virtual void toAlphaCursor(CursorWithAlpha* target) = 0;

  Rect getRect() const { return pixels.getRect(); }
  Point hotspot() const { return Point(-pixels.origin.x, -pixels.origin.y); }
  int width() const { return pixels.width; }
  int height() const { return pixels.height; }

  ManagedPixelBuffer pixels;

protected:
  // The box around the visible pixels and the hotspot's corner, after the
  // hotspot has been moved into the image.
  template <class IsVisible>
  Rect visibleBox(IsVisible isVisible);
};

template <class IsVisible>
Rect Cursor::visibleBox(IsVisible isVisible)
{
  Point hot = hotspot();
  hot.x = hot.x < width() - 1 ? hot.x : width() - 1;
  hot.x = hot.x > 0 ? hot.x : 0;
  hot.y = hot.y < height() - 1 ? hot.y : height() - 1;
  hot.y = hot.y > 0 ? hot.y : 0;
  pixels.origin = Point(-hot.x, -hot.y);
  Rect box;
  Rect r = getRect();
  for (int y = r.tl.y; y < r.br.y; y++) {
    for (int x = r.tl.x; x < r.br.x; x++) {
      if (!isVisible(x, y))
        continue;
      box.tl.x = x < box.tl.x ? x : box.tl.x;
      box.tl.y = y < box.tl.y ? y : box.tl.y;
      box.br.x = x + 1 > box.br.x ? x + 1 : box.br.x;
      box.br.y = y + 1 > box.br.y ? y + 1 : box.br.y;
    }
  }
  return box;
}

}  // namespace rfb

#endif
