/*
 * Turns pixel coordinates into addresses within one block of memory. getPixelsRW() checks the
 * rectangle before handing out an address, whereas getPixel() and setPixel() go straight to
 * pixelAddress(). A view borrows its parent's block and stride, so writes through it change the
 * parent.
 */
#include "lib2/rfb/FullFramePixelBuffer.h"

#include <cstddef>

#include "lib1/plat/Exception.h"
#include "lib2/rfb/detail/PixelAccess.h"

namespace rfb {

FullFramePixelBuffer::FullFramePixelBuffer() : data(nullptr), stride(0) {}

FullFramePixelBuffer::FullFramePixelBuffer(const PixelFormat& pf, const Rect& r, ColourMap* cm, uint8_t* data_,
                                           int stride_)
    : WritablePixelBuffer(pf, r, cm), data(data_), stride(stride_ ? stride_ : r.width())
{
}

FullFramePixelBuffer::FullFramePixelBuffer(WritablePixelBuffer* parent, const Rect& r) : data(nullptr), stride(0)
{
  format = parent->format;
  colourMap = parent->getColourMap();
  Rect p = parent->getRect();
  Rect v;
  v.br.x = r.br.x < p.br.x ? r.br.x : p.br.x;
  v.br.y = r.br.y < p.br.y ? r.br.y : p.br.y;
  v.tl.x = r.tl.x > p.tl.x ? r.tl.x : p.tl.x;
  v.tl.y = r.tl.y > p.tl.y ? r.tl.y : p.tl.y;
  // Without overlap the corners would cross; moving the top-left one back gives size 0 instead of
  // a negative size, and data becomes null.
  if (v.tl.x > v.br.x)
    v.tl.x = v.br.x;
  if (v.tl.y > v.br.y)
    v.tl.y = v.br.y;
  width = v.width();
  height = v.height();
  // For a parent starting at 0,0 and r starting at -10,-5, the origin is 10,5: the view's pixel
  // 10,5 is the parent's 0,0.
  origin = v.tl - r.tl;
  data = parent->getPixelsRW(v, &stride);
}

uint8_t* FullFramePixelBuffer::pixelAddress(int x, int y) const
{
  // With origin -2,-2 and stride 5, pixel 0,0 has index 2 * 5 + 2 = 12. The stride counts pixels,
  // so bytes come in only afterwards.
  ptrdiff_t index = static_cast<ptrdiff_t>(y - origin.y) * stride + (x - origin.x);
  return data + index * (format.bpp / 8);
}

uint8_t* FullFramePixelBuffer::getPixelsRW(const Rect& r, int* stride_)
{
  // Stored before the checks, so the caller gets a stride even with a null result.
  if (stride_)
    *stride_ = stride;
  if (r.isEmpty())
    return nullptr;
  if (!getRect().encloses(r)) {
    char inner[64] = "", outer[64] = "";
    r.toString(inner);
    getRect().toString(outer);
    plat::AssertionFail af("getRect().encloses(r)", "lib2/rfb/FullFramePixelBuffer", 42);
    af.appendMessage("getPixelsRW out of bounds: %s outside %s", inner, outer);
    plat::failAssertion(af);
  }
  return pixelAddress(r.tl.x, r.tl.y);
}

uint32_t FullFramePixelBuffer::getPixel(const Point& p) const
{
  return detail::loadPixel(pixelAddress(p.x, p.y), format.bpp);
}

void FullFramePixelBuffer::setPixel(const Point& p, uint32_t pixel)
{
  detail::storePixel(pixelAddress(p.x, p.y), format.bpp, pixel);
}

}  // namespace rfb
