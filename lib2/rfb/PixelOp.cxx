#include "lib2/rfb/PixelOp.h"

#include <cstddef>
#include <cstring>

#include "lib2/rfb/WritablePixelBuffer.h"
#include "lib2/rfb/detail/PixelAccess.h"

using rfb::Colour;
using rfb::detail::loadPixel;
using rfb::detail::storePixel;

void pixelOpCopy(const Colour& src, Colour& dst)
{
  dst = src;
}

void pixelOpLuminance(const Colour& src, Colour& dst)
{
  int y = (19661 * src.r + 38666 * src.g + 7209 * src.b) >> 16;
  dst.r = dst.g = dst.b = y;
  dst.a = src.a;
}

void pixelOpOver(const Colour& src, Colour& dst)
{
  int inv = 255 - src.a;
  dst.r = (inv * dst.r + 127) / 255 + src.r;
  dst.g = (inv * dst.g + 127) / 255 + src.g;
  dst.b = (inv * dst.b + 127) / 255 + src.b;
  dst.a = src.a + (inv * dst.a + 127) / 255;
}

void pixelOpPremultiply(const Colour& src, Colour& dst)
{
  dst.r = (src.a * src.r + 127) / 255;
  dst.g = (src.a * src.g + 127) / 255;
  dst.b = (src.a * src.b + 127) / 255;
  dst.a = src.a;
}

void pixelOpUnpremultiply(const Colour& src, Colour& dst)
{
  if (src.a == 0) {
    dst.r = dst.g = dst.b = 0;
  } else {
    dst.r = (src.r * 255 + src.a / 2) / src.a;
    dst.g = (src.g * 255 + src.a / 2) / src.a;
    dst.b = (src.b * 255 + src.a / 2) / src.a;
  }
  dst.a = src.a;
}

namespace {

// One loop per pair of pixel widths, so that the inner loop reads and writes
// fixed-width pixels.
template <int DstBpp, int SrcBpp>
void convertLoop(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& r,
                 PixelOp op)
{
  int srcStride, dstStride;
  const uint8_t* s = src->getPixelsR(Rect(srcTopLeft, srcTopLeft + Point(r.width(), r.height())), &srcStride);
  uint8_t* d = dst->getPixelsRW(r, &dstStride);
  const PixelFormat& spf = src->format;
  const PixelFormat& dpf = dst->format;
  rfb::ColourMap* scm = src->getColourMap();
  rfb::ColourMap* dcm = dst->getColourMap();
  for (int y = 0; y < r.height(); y++) {
    const uint8_t* sp = s + static_cast<ptrdiff_t>(y) * srcStride * (SrcBpp / 8);
    uint8_t* dp = d + static_cast<ptrdiff_t>(y) * dstStride * (DstBpp / 8);
    for (int x = 0; x < r.width(); x++, sp += SrcBpp / 8, dp += DstBpp / 8) {
      Colour a, b;
      spf.rgbFromPixel(loadPixel<SrcBpp>(sp), a, scm);
      dpf.rgbFromPixel(loadPixel<DstBpp>(dp), b, dcm);
      op(a, b);
      storePixel<DstBpp>(dp, dpf.pixelFromRgb(b, dcm));
    }
  }
}

// A plain copy between two true-colour formats converts each component on
// its own, so it can be done with one table per source component: the table
// maps the component's field value straight to its bits in the destination
// pixel, made by the same conversions the general path calls. Since the byte
// swap of a big-endian destination permutes bytes, the swapped parts can be
// ORed together. A source without alpha has a one-entry alpha table that
// holds opaque.
struct CopyTables {
  enum { maxEntries = 256 };

  static bool usable(const PixelFormat& s, const PixelFormat& d)
  {
    return s.trueColour && d.trueColour && s.redMax < maxEntries && s.greenMax < maxEntries &&
           s.blueMax < maxEntries && s.alphaMax < maxEntries && s.redShift < 32 && s.greenShift < 32 &&
           s.blueShift < 32 && s.alphaShift < 32;
  }

  CopyTables(const PixelFormat& s, const PixelFormat& d)
  {
    uint16_t max[4] = {s.redMax, s.greenMax, s.blueMax, s.alphaMax};
    uint8_t shift[4] = {s.redShift, s.greenShift, s.blueShift, s.alphaShift};
    for (int k = 0; k < 4; k++) {
      this->shift[k] = shift[k];
      mask[k] = max[k];
      for (uint32_t v = 0; v <= max[k]; v++) {
        Colour c;
        s.rgbFromPixel(s.swapIfBigEndian(v << shift[k]), c, nullptr);
        Colour one(0, 0, 0, 0);
        switch (k) {
        case 0:
          one.r = c.r;
          break;
        case 1:
          one.g = c.g;
          break;
        case 2:
          one.b = c.b;
          break;
        case 3:
          one.a = c.a;
          break;
        }
        table[k][v] = d.pixelFromRgb(one, nullptr);
      }
    }
  }

  uint32_t convert(uint32_t v) const
  {
    return table[0][(v >> shift[0]) & mask[0]] | table[1][(v >> shift[1]) & mask[1]] |
           table[2][(v >> shift[2]) & mask[2]] | table[3][(v >> shift[3]) & mask[3]];
  }

  uint32_t table[4][maxEntries];
  uint32_t shift[4];
  uint32_t mask[4];
};

template <int DstBpp, int SrcBpp>
void copyLoop(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& r)
{
  CopyTables t(src->format, dst->format);
  int srcStride, dstStride;
  const uint8_t* s = src->getPixelsR(Rect(srcTopLeft, srcTopLeft + Point(r.width(), r.height())), &srcStride);
  uint8_t* d = dst->getPixelsRW(r, &dstStride);
  const PixelFormat& spf = src->format;
  for (int y = 0; y < r.height(); y++) {
    const uint8_t* sp = s + static_cast<ptrdiff_t>(y) * srcStride * (SrcBpp / 8);
    uint8_t* dp = d + static_cast<ptrdiff_t>(y) * dstStride * (DstBpp / 8);
    if (spf.bigEndian) {
      for (int x = 0; x < r.width(); x++, sp += SrcBpp / 8, dp += DstBpp / 8)
        storePixel<DstBpp>(dp, t.convert(spf.swapIfBigEndian(loadPixel<SrcBpp>(sp))));
    } else {
      for (int x = 0; x < r.width(); x++, sp += SrcBpp / 8, dp += DstBpp / 8)
        storePixel<DstBpp>(dp, t.convert(loadPixel<SrcBpp>(sp)));
    }
  }
}

template <int DstBpp, int SrcBpp>
void convertPair(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& r,
                 PixelOp op)
{
  if (op == pixelOpCopy && CopyTables::usable(src->format, dst->format))
    copyLoop<DstBpp, SrcBpp>(src, srcTopLeft, dst, r);
  else
    convertLoop<DstBpp, SrcBpp>(src, srcTopLeft, dst, r, op);
}

template <int DstBpp>
void convertFrom(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& r,
                 PixelOp op)
{
  switch (src->format.bpp) {
  case 8:
    convertPair<DstBpp, 8>(src, srcTopLeft, dst, r, op);
    break;
  case 16:
    convertPair<DstBpp, 16>(src, srcTopLeft, dst, r, op);
    break;
  case 24:
    convertPair<DstBpp, 24>(src, srcTopLeft, dst, r, op);
    break;
  case 32:
    convertPair<DstBpp, 32>(src, srcTopLeft, dst, r, op);
    break;
  }
}

template <int Bytes>
void mirrorRows(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride, bool rotate)
{
  for (int y = 0; y < height; y++) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride * Bytes;
    for (int k = 0; k < width; k++) {
      const uint8_t* s;
      if (rotate)
        s = src + (static_cast<ptrdiff_t>(width - 1 - k) * srcStride + y) * Bytes;
      else
        s = src + (static_cast<ptrdiff_t>(y) * srcStride + (width - 1 - k)) * Bytes;
      memcpy(d + static_cast<ptrdiff_t>(k) * Bytes, s, Bytes);
    }
  }
}

}  // namespace

void convertRect(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& dstRect,
                 PixelOp op)
{
  if (dstRect.isEmpty())
    return;
  switch (dst->format.bpp) {
  case 8:
    convertFrom<8>(src, srcTopLeft, dst, dstRect, op);
    break;
  case 16:
    convertFrom<16>(src, srcTopLeft, dst, dstRect, op);
    break;
  case 24:
    convertFrom<24>(src, srcTopLeft, dst, dstRect, op);
    break;
  case 32:
    convertFrom<32>(src, srcTopLeft, dst, dstRect, op);
    break;
  }
}

void mirrorOrRotate(const uint8_t* src, uint8_t* dst, int width, int height, int bytesPerPixel, int srcStride,
                    int dstStride, bool rotate)
{
  if (dstStride == 0)
    dstStride = width;
  if (srcStride == 0)
    srcStride = rotate ? height : width;
  switch (bytesPerPixel) {
  case 1:
    mirrorRows<1>(src, dst, width, height, srcStride, dstStride, rotate);
    break;
  case 2:
    mirrorRows<2>(src, dst, width, height, srcStride, dstStride, rotate);
    break;
  case 3:
    mirrorRows<3>(src, dst, width, height, srcStride, dstStride, rotate);
    break;
  case 4:
    mirrorRows<4>(src, dst, width, height, srcStride, dstStride, rotate);
    break;
  }
}
