/*
 * Holds the description of a pixel rectangle and copies parts of it out. getImage() leaves finding
 * the pixels to the subclass's getPixelsR() and the copying to copyRows().
 */
#include "lib2/rfb/PixelBuffer.h"

#include <cstddef>
#include <cstring>

namespace rfb {

PixelBuffer::PixelBuffer() : width(0), height(0), colourMap(nullptr) {}

PixelBuffer::PixelBuffer(const PixelFormat& pf, int w, int h, ColourMap* cm)
    : format(pf), width(w), height(h), colourMap(cm)
{
}

PixelBuffer::PixelBuffer(const PixelFormat& pf, const Rect& r, ColourMap* cm)
    : format(pf), width(r.width()), height(r.height()), origin(r.tl), colourMap(cm)
{
}

void PixelBuffer::getImage(void* dst, const Rect& r, int dstStride)
{
  int srcStride;
  const uint8_t* src = getPixelsR(r, &srcStride);
  copyRows(src, dst, r.width(), r.height(), bytesPerPixel(), srcStride, dstStride);
}

}  // namespace rfb

void copyRows(const void* src, void* dst, int width, int height, int bytesPerPixel, int srcStride, int dstStride)
{
  if (srcStride == 0)
    srcStride = width;
  if (dstStride == 0)
    dstStride = width;
  ptrdiff_t rowBytes = static_cast<ptrdiff_t>(width) * bytesPerPixel;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int y = 0; y < height; y++) {
    // An empty row is skipped, so null pointers do no harm when width is 0.
    if (rowBytes > 0)
      memmove(d, s, rowBytes);
    // Steps use the stride, not the row length: width 3 at 4 bytes with a stride of 5 copies 12
    // bytes and advances 20.
    s += static_cast<ptrdiff_t>(srcStride) * bytesPerPixel;
    d += static_cast<ptrdiff_t>(dstStride) * bytesPerPixel;
  }
}
