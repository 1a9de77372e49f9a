/*
 * Implements a cursor whose visibility comes from the alpha inside each pixel, so no separate mask
 * has to be kept in step. Drawing and conversion go through combineRect with a different pixel
 * operation each: over for drawing, unpremultiply for a mask cursor, plain copy for another alpha
 * cursor. Conversions size and place the target first, because its rectangle is then passed to
 * combineRect.
 */
#include "lib2/rfb/CursorWithAlpha.h"

#include <cstring>

#include "lib2/rfb/CursorWithMask.h"

namespace rfb {

CursorWithAlpha::CursorWithAlpha(const PixelFormat& pf, const Rect& r) : alphaThreshold(128)
{
  PixelFormat le = pf;
  le.makeLittleEndian();
  pixels.setFormat(le);
  pixels.origin = r.tl;
  pixels.setSize(Point(r.width(), r.height()));
}

int CursorWithAlpha::alphaAt(int x, int y) const
{
  Colour c;
  pixels.format.rgbFromPixel(pixels.getPixel(Point(x, y)), c, nullptr);
  return c.a;
}

void CursorWithAlpha::drawOnto(WritablePixelBuffer* target, const Point& pos)
{
  pixels.combineRect(pixels.origin, target, getRect().translate(pos), pixelOpOver);
}

Cursor* CursorWithAlpha::clone() const
{
  CursorWithAlpha* c = new CursorWithAlpha(pixels.format, getRect());
  if (pixels.sizeBytes())
    memcpy(c->pixels.data, pixels.data, pixels.sizeBytes());
  return c;
}

bool CursorWithAlpha::equals(const Cursor* other) const
{
  const CursorWithAlpha* o = dynamic_cast<const CursorWithAlpha*>(other);
  if (!o || !pixels.format.equal(o->pixels.format) || !getRect().equals(o->getRect()))
    return false;
  return pixels.sizeBytes() == 0 || memcmp(pixels.data, o->pixels.data, pixels.sizeBytes()) == 0;
}

uint8_t* CursorWithAlpha::getTwoColourBitmap(Colour*, Colour*) const
{
  // Null tells the caller that no two-colour form exists; neither colour is written.
  return nullptr;
}

void CursorWithAlpha::cropToVisible()
{
  // An alpha of 1 is enough to be kept here; alphaThreshold plays no part. visibleBox may move the
  // origin, so getRect() below is the adjusted rectangle.
  Rect box = visibleBox([this](int x, int y) { return alphaAt(x, y) >= 1; });
  if (box.equals(getRect()))
    return;
  ManagedPixelBuffer cropped(pixels.format, box, nullptr);
  cropped.storeImage(getRect(), pixels.data, pixels.stride);
  // Read first, because detachBuffer() resets the capacity to 0.
  int capacity = cropped.capacity();
  pixels.setBuffer(cropped.detachBuffer(), capacity, box);
}

void CursorWithAlpha::toMaskCursor(CursorWithMask* target)
{
  target->setRect(getRect());
  pixels.combineRect(pixels.origin, &target->pixels, target->getRect(), pixelOpUnpremultiply);
  if (target->maskBytes())
    memset(target->mask, 0, target->maskBytes());
  Rect r = getRect();
  for (int y = r.tl.y; y < r.br.y; y++) {
    for (int x = r.tl.x; x < r.br.x; x++) {
      // With the initial threshold of 128, alpha 128 stays hidden and 129 becomes visible.
      if (alphaAt(x, y) > alphaThreshold) {
        int col = x - r.tl.x;
        target->mask[(y - r.tl.y) * target->maskStride() + col / 8] |= 0x80 >> (col % 8);
      }
    }
  }
}

void CursorWithAlpha::toAlphaCursor(CursorWithAlpha* target)
{
  target->pixels.setSize(Point(width(), height()));
  target->pixels.origin = pixels.origin;
  pixels.combineRect(pixels.origin, &target->pixels, target->getRect(), pixelOpCopy);
}

}  // namespace rfb
