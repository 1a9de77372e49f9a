/*
 * Implements a cursor made of a pixel buffer and a separately allocated 1-bit mask, which must
 * describe the same rectangle. setRect() sizes both together but initialises neither, so its
 * callers fill the pixels and the mask afterwards. Cropping and outlining build a second cursor
 * from the old image and then move its memory over with takeImage(). Mask columns and rows count
 * from the image's top-left corner, while pixel coordinates count from the hotspot, hence the
 * subtraction of the origin throughout.
 */
#include "lib2/rfb/CursorWithMask.h"

#include <cstring>

#include "lib2/rfb/CursorWithAlpha.h"

namespace rfb {

CursorWithMask::CursorWithMask() : mask(nullptr) {}

CursorWithMask::CursorWithMask(const PixelFormat& pf, ColourMap* cm) : mask(nullptr)
{
  pixels.setFormat(pf);
  pixels.setColourMap(cm, false);
}

CursorWithMask::~CursorWithMask()
{
  delete[] mask;
}

bool CursorWithMask::isVisible(int x, int y) const
{
  int col = x - pixels.origin.x, row = y - pixels.origin.y;
  // Column 9 is in byte 1 of its row and is shifted down by 6, since bit 7 holds the leftmost
  // pixel.
  return (mask[row * maskStride() + col / 8] >> (7 - col % 8)) & 1;
}

void CursorWithMask::setRect(const Rect& r)
{
  // maskBytes() follows the current width and height, so the old value must be taken before
  // setSize(). Going from 8 x 2 to 9 x 2 raises it from 2 to 4 and replaces the mask.
  int oldBytes = maskBytes();
  pixels.setSize(Point(r.width(), r.height()));
  pixels.origin = r.tl;
  if (maskBytes() > oldBytes) {
    delete[] mask;
    mask = maskBytes() ? new uint8_t[maskBytes()] : nullptr;
  }
}

void CursorWithMask::takeImage(CursorWithMask* other)
{
  // The rectangle and capacity must be read before detachBuffer() clears them. Both cursors must
  // have the same pixel format, because setBuffer() checks the capacity against this cursor's
  // format.
  Rect r = other->getRect();
  int capacity = other->pixels.capacity();
  pixels.setBuffer(other->pixels.detachBuffer(), capacity, r);
  delete[] mask;
  mask = other->mask;
  // Ownership has moved; otherwise the destructor of other would free the mask a second time.
  other->mask = nullptr;
}

void CursorWithMask::drawOnto(WritablePixelBuffer* target, const Point& pos)
{
  if (pixels.format.equal(target->format)) {
    target->storeMaskedImage(getRect().translate(pos), pixels.data, mask);
    return;
  }
  // The copy has the target's format, so the nested drawOnto() takes the direct branch above and
  // the recursion ends after one step.
  CursorWithMask converted(target->format, target->getColourMap());
  toMaskCursor(&converted);
  converted.drawOnto(target, pos);
}

Cursor* CursorWithMask::clone() const
{
  CursorWithMask* c = new CursorWithMask(pixels.format, pixels.colourMap);
  c->setRect(getRect());
  if (pixels.sizeBytes())
    memcpy(c->pixels.data, pixels.data, pixels.sizeBytes());
  if (maskBytes())
    memcpy(c->mask, mask, maskBytes());
  return c;
}

bool CursorWithMask::equals(const Cursor* other) const
{
  const CursorWithMask* o = dynamic_cast<const CursorWithMask*>(other);
  if (!o || !getRect().equals(o->getRect()))
    return false;
  if (maskBytes() && memcmp(mask, o->mask, maskBytes()) != 0)
    return false;
  Rect r = getRect();
  for (int y = r.tl.y; y < r.br.y; y++) {
    for (int x = r.tl.x; x < r.br.x; x++) {
      // Pixels hidden by the mask may differ without making the cursors unequal.
      if (isVisible(x, y) && pixels.getPixel(Point(x, y)) != o->pixels.getPixel(Point(x, y)))
        return false;
    }
  }
  return true;
}

uint8_t* CursorWithMask::getTwoColourBitmap(Colour* colourA, Colour* colourB) const
{
  // At least one byte is allocated, so an empty cursor still gives a non-null result. The trailing
  // parentheses zero the bitmap, as only set bits are written below.
  uint8_t* bitmap = new uint8_t[maskBytes() ? maskBytes() : 1]();
  uint32_t a = 0, b = 0;
  bool haveA = false, haveB = false;
  Rect r = getRect();
  for (int y = r.tl.y; y < r.br.y; y++) {
    for (int x = r.tl.x; x < r.br.x; x++) {
      if (!isVisible(x, y))
        continue;
      uint32_t v = pixels.getPixel(Point(x, y));
      // The first visible value becomes a, the next different one b, and a third ends the search.
      // Visible values 5, 5, 9, 5 give the bits 0, 0, 1, 0.
      if (!haveA) {
        a = v;
        haveA = true;
      } else if (v != a) {
        if (!haveB) {
          b = v;
          haveB = true;
        } else if (v != b) {
          delete[] bitmap;
          return nullptr;
        }
        int col = x - r.tl.x;
        bitmap[(y - r.tl.y) * maskStride() + col / 8] |= 0x80 >> (col % 8);
      }
    }
  }
  Colour c;
  pixels.format.rgbFromPixel(a, c, pixels.colourMap);
  colourA->r = c.r;
  colourA->g = c.g;
  colourA->b = c.b;
  // With fewer than two values found, b is still 0, and colourB receives the colour of pixel value
  // 0.
  pixels.format.rgbFromPixel(b, c, pixels.colourMap);
  colourB->r = c.r;
  colourB->g = c.g;
  colourB->b = c.b;
  return bitmap;
}

void CursorWithMask::cropToVisible()
{
  Rect box = visibleBox([this](int x, int y) { return isVisible(x, y); });
  if (box.equals(getRect()))
    return;
  CursorWithMask cropped(pixels.format, pixels.colourMap);
  cropped.setRect(box);
  // setRect() left the new mask uninitialised, and the loop below only sets bits.
  if (cropped.maskBytes())
    memset(cropped.mask, 0, cropped.maskBytes());
  cropped.pixels.storeImage(getRect(), pixels.data, pixels.stride);
  // Bits are moved one at a time because the crop can shift them within a byte: if the box starts
  // 3 columns in, old column 3 becomes column 0.
  for (int y = box.tl.y; y < box.br.y; y++) {
    for (int x = box.tl.x; x < box.br.x; x++) {
      if (isVisible(x, y)) {
        int col = x - box.tl.x;
        cropped.mask[(y - box.tl.y) * cropped.maskStride() + col / 8] |= 0x80 >> (col % 8);
      }
    }
  }
  takeImage(&cropped);
}

void CursorWithMask::toMaskCursor(CursorWithMask* target)
{
  target->setRect(getRect());
  pixels.combineRect(pixels.origin, &target->pixels, target->getRect(), pixelOpCopy);
  if (maskBytes())
    memcpy(target->mask, mask, maskBytes());
}

void CursorWithMask::toAlphaCursor(CursorWithAlpha* target)
{
  ManagedPixelBuffer converted(target->pixels.format, getRect(), nullptr);
  pixels.combineRect(pixels.origin, &converted, getRect(), pixelOpCopy);
  target->pixels.setSize(Point(width(), height()));
  target->pixels.origin = pixels.origin;
  // Hidden pixels are not written by the masked store, so they must already be zero, which is
  // fully transparent.
  if (target->pixels.sizeBytes())
    memset(target->pixels.data, 0, target->pixels.sizeBytes());
  target->pixels.storeMaskedImage(getRect(), converted.data, mask);
}

void CursorWithMask::addOutline(const uint32_t* pixel)
{
  CursorWithMask outlined(pixels.format, pixels.colourMap);
  outlined.setRect(getRect());
  // The whole image takes the outline value first, then the visible pixels are drawn over it.
  // Point 0,0 keeps the position, as getRect() is already relative to the hotspot.
  outlined.pixels.fillRect(getRect(), *pixel);
  drawOnto(&outlined.pixels, Point(0, 0));
  int stride = maskStride(), rows = height();
  for (int y = 0; y < rows; y++) {
    for (int i = 0; i < stride; i++) {
      const uint8_t* row = mask + y * stride;
      unsigned k = row[i];
      unsigned l = i > 0 ? row[i - 1] : 0;
      unsigned n = i < stride - 1 ? row[i + 1] : 0;
      unsigned p = y > 0 ? row[i - stride] : 0;
      unsigned s = y < rows - 1 ? row[i + stride] : 0;
      // Each byte is joined with itself shifted one pixel left and right and with the bytes above
      // and below, so 0x10 alone becomes 0x38. The last bit of the left byte and the first bit of
      // the right byte carry across the byte border. Reading the old mask and writing the new one
      // keeps the growth to one pixel.
      outlined.mask[y * stride + i] = static_cast<uint8_t>((k << 1) | (k >> 1) | (l << 7) | (n >> 7) | p | s | k);
    }
  }
  takeImage(&outlined);
}

CursorWithMask* CursorWithMask::emptyCursor()
{
  static CursorWithMask empty(PixelFormat::rgb111(), nullptr);
  // Sizing runs once, while the two assignments below run on every call and undo changes to the
  // shared object's single pixel.
  static bool sized = (empty.setRect(Rect(0, 0, 1, 1)), true);
  (void)sized;
  empty.pixels.data[0] = 0;
  empty.mask[0] = 0;
  return &empty;
}

CursorWithMask* CursorWithMask::dotCursor()
{
  static CursorWithMask dot(PixelFormat::rgb111(), nullptr);
  static bool drawn = [] {
    dot.setRect(Rect(-2, -2, 3, 3));
    static const uint8_t image[25] = {7, 7, 7, 7, 7, 7, 0, 0, 0, 7, 7, 0, 0, 0, 7, 7, 0, 0, 0, 7, 7, 7, 7, 7, 7};
    memcpy(dot.pixels.data, image, sizeof(image));
    // 0xf8 sets the five leftmost bits, and a 5-pixel row takes one byte, so all 25 pixels are
    // visible.
    memset(dot.mask, 0xf8, 5);
    return true;
  }();
  (void)drawn;
  return &dot;
}

}  // namespace rfb
