/*
 * Paints, stores, copies and blends pixels in a buffer whose memory a subclass supplies. An
 * operation that writes memory itself clips its rectangle, returns if nothing is left, asks
 * getPixelsRW for the address of the clipped corner and a stride in pixels, then walks the rows.
 * Other shapes build on these: outlines, dots and gradients go through fillRect, rounded
 * rectangles through drawLine and plot. Where clipping cuts off the left or top, a source image or
 * mask is entered at the same offset, so the visible part stays in place.
 */
#include "lib2/rfb/WritablePixelBuffer.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lib2/rfb/detail/PixelAccess.h"

namespace rfb {

using detail::loadPixel;
using detail::maskBit;
using detail::storePixel;

namespace {

int minInt(int a, int b)
{
  return a < b ? a : b;
}

int maxInt(int a, int b)
{
  return a > b ? a : b;
}

// Strides count pixels, so they become bytes here. The widening comes before the multiplication,
// which keeps a large stride from overflowing int.
ptrdiff_t rowStep(int stride, int bytesPerPixel)
{
  return static_cast<ptrdiff_t>(stride) * bytesPerPixel;
}

}  // namespace

Rect WritablePixelBuffer::clip(const Rect& r) const
{
  Rect b = getRect();
  Rect c;
  c.br.x = minInt(r.br.x, b.br.x);
  c.br.y = minInt(r.br.y, b.br.y);
  // The top left is capped by the bottom right already found, so a rectangle outside the buffer
  // collapses to zero size, never a negative one. With a buffer starting at 0, x from -10 to -5
  // gives br.x = -5 and tl.x = min(0, -5) = -5.
  c.tl.x = minInt(maxInt(r.tl.x, b.tl.x), c.br.x);
  c.tl.y = minInt(maxInt(r.tl.y, b.tl.y), c.br.y);
  return c;
}

void WritablePixelBuffer::fillRect(const Rect& r, uint32_t pixel)
{
  Rect c = clip(r);
  if (c.isEmpty())
    return;
  int stride;
  uint8_t* p = getPixelsRW(c, &stride);
  int bpp = format.bpp, bytes = bpp / 8;
  // Nothing is written when there is no memory, the stride is 0 or a pixel is narrower than one
  // byte.
  if (!p || static_cast<int64_t>(c.height()) * stride * bytes == 0)
    return;
  int w = c.width();
  for (int y = 0; y < c.height(); y++, p += rowStep(stride, bytes)) {
    switch (bpp) {
    case 8:
      memset(p, static_cast<uint8_t>(pixel), w);
      break;
    case 16:
      for (int x = 0; x < w; x++)
        storePixel<16>(p + 2 * x, pixel);
      break;
    case 24:
      for (int x = 0; x < w; x++)
        storePixel<24>(p + 3 * x, pixel);
      break;
    case 32:
      for (int x = 0; x < w; x++)
        storePixel<32>(p + 4 * static_cast<ptrdiff_t>(x), pixel);
      break;
    }
  }
}

// Top, left, bottom and right bars, each spanning its full side. The corners are painted twice,
// which is harmless because a fill simply overwrites.
void WritablePixelBuffer::outlineRect(const Rect& r, uint32_t pixel, int thickness)
{
  fillRect(Rect(r.tl, Point(r.br.x, r.tl.y + thickness)), pixel);
  fillRect(Rect(r.tl, Point(r.tl.x + thickness, r.br.y)), pixel);
  fillRect(Rect(Point(r.tl.x, r.br.y - thickness), r.br), pixel);
  fillRect(Rect(Point(r.br.x - thickness, r.tl.y), r.br), pixel);
}

void WritablePixelBuffer::plot(const Point& p, uint32_t pixel)
{
  fillRect(Rect(p, Point(p.x + 1, p.y + 1)), pixel);
}

void WritablePixelBuffer::drawLine(const Point& a, const Point& b, uint32_t pixel)
{
  // The bottom right of a Rect is exclusive, hence the + 1: without it a horizontal or vertical
  // line would have an empty box.
  Rect box = clip(Rect(minInt(a.x, b.x), minInt(a.y, b.y), maxInt(a.x, b.x) + 1, maxInt(a.y, b.y) + 1));
  if (box.isEmpty())
    return;
  int stride;
  uint8_t* base = getPixelsRW(box, &stride);
  int bytes = format.bpp / 8;
  // Widened before subtracting, since the distance between two int coordinates may not fit in an
  // int.
  int64_t dx = llabs(static_cast<int64_t>(b.x) - a.x), dy = llabs(static_cast<int64_t>(b.y) - a.y);
  int sx = a.x <= b.x ? 1 : -1, sy = a.y <= b.y ? 1 : -1;
  int64_t x = a.x, y = a.y;
  // The major axis steps every pixel, the minor one when the decision says.
  bool xMajor = dx >= dy;
  // References, so that stepping major and minor moves x and y themselves, and one loop serves
  // both steep and flat lines.
  int64_t& major = xMajor ? x : y;
  int64_t& minor = xMajor ? y : x;
  int majorStep = xMajor ? sx : sy, minorStep = xMajor ? sy : sx;
  int64_t dMajor = xMajor ? dx : dy, dMinor = xMajor ? dy : dx;
  // From (0,0) to (4,2), d starts at 2 * 2 - 4 = 0 and then alternates between -4 and 0, which
  // draws (0,0), (1,1), (2,1) and (3,2). Equal endpoints give dMajor 0 and draw nothing.
  int64_t d = 2 * dMinor - dMajor;
  for (int64_t i = 0; i < dMajor; i++) {
    // Pixels outside the box are still stepped through, because starting at the clipped edge would
    // lose the value of d and shift the visible part of the line.
    if (x >= box.tl.x && x < box.br.x && y >= box.tl.y && y < box.br.y)
      storePixel(base + ((y - box.tl.y) * stride + (x - box.tl.x)) * bytes, format.bpp, pixel);
    if (d >= 0) {
      minor += minorStep;
      d += 2 * (dMinor - dMajor);
    } else {
      d += 2 * dMinor;
    }
    major += majorStep;
  }
}

void WritablePixelBuffer::drawRoundRect(const Rect& r, int radius, uint32_t pixel)
{
  int rad = minInt(radius, minInt(r.height() / 2, r.width() / 2));
  int x0 = r.tl.x, y0 = r.tl.y, x1 = r.br.x - 1, y1 = r.br.y - 1;
  // drawLine leaves out its end point. For larger radii k extends each edge by that pixel, as the
  // arcs below start one step away from it; for radius 0 the next edge starts there, and for
  // radius 1 the corner lines supply it.
  int k = rad > 1 ? 1 : 0;
  drawLine(Point(x0 + rad, y0), Point(x1 - rad + k, y0), pixel);
  drawLine(Point(x1, y0 + rad), Point(x1, y1 - rad + k), pixel);
  drawLine(Point(x1 - rad, y1), Point(x0 + rad - k, y1), pixel);
  drawLine(Point(x0, y1 - rad), Point(x0, y0 + rad - k), pixel);
  if (rad <= 0)
    return;
  // Each of these lines is one step long and so draws just its first point, the pixel that one of
  // the straight edges left out.
  if (rad == 1) {
    drawLine(Point(x0, y0 + 1), Point(x0 + 1, y0), pixel);
    drawLine(Point(x1 - 1, y0), Point(x1, y0 + 1), pixel);
    drawLine(Point(x1, y1 - 1), Point(x1 - 1, y1), pixel);
    drawLine(Point(x0 + 1, y1), Point(x0, y1 - 1), pixel);
    return;
  }
  Point c1(x0 + rad, y0 + rad), c2(x1 - rad, y0 + rad), c3(x1 - rad, y1 - rad), c4(x0 + rad, y1 - rad);
  // Midpoint circle: d tells whether y must shrink, and ddx and ddy are its running increments, so
  // no squares or roots are needed. Radius 3 yields (1,3) and (2,2), and each step is mirrored
  // into eight pixels, two per corner.
  int d = 1 - rad, ddx = 1, ddy = -2 * rad, x = 0, y = rad;
  while (x < y) {
    if (d >= 0) {
      y -= 1;
      ddy += 2;
      d += ddy;
    }
    x += 1;
    ddx += 2;
    d += ddx;
    plot(Point(c1.x - x, c1.y - y), pixel);
    plot(Point(c1.x - y, c1.y - x), pixel);
    plot(Point(c2.x + y, c2.y - x), pixel);
    plot(Point(c2.x + x, c2.y - y), pixel);
    plot(Point(c3.x + y, c3.y + x), pixel);
    plot(Point(c3.x + x, c3.y + y), pixel);
    plot(Point(c4.x - y, c4.y + x), pixel);
    plot(Point(c4.x - x, c4.y + y), pixel);
  }
}

void WritablePixelBuffer::storeImage(const Rect& r, const void* pixels, int srcStride)
{
  // Taken from r before clipping, because the source image is laid out for the whole rectangle.
  if (srcStride == 0)
    srcStride = r.width();
  Rect c = clip(r);
  if (c.isEmpty())
    return;
  int bytes = format.bpp / 8;
  // Skips the source pixels that were clipped away. With r at (-3,-2), a clipped corner of (0,0),
  // a stride of 10 and 4 bytes per pixel, the copy starts (2 * 10 + 3) * 4 = 92 bytes in.
  const uint8_t* src = static_cast<const uint8_t*>(pixels) +
                       (static_cast<ptrdiff_t>(c.tl.y - r.tl.y) * srcStride + (c.tl.x - r.tl.x)) * bytes;
  int dstStride;
  uint8_t* dst = getPixelsRW(c, &dstStride);
  copyRows(src, dst, c.width(), c.height(), bytes, srcStride, dstStride);
}

void WritablePixelBuffer::storeMaskedImage(const Rect& r, const void* pixels, const uint8_t* mask, int pixelStride,
                                           int maskStride, int bitOffset)
{
  if (pixelStride == 0)
    pixelStride = r.width();
  if (maskStride == 0)
    maskStride = (r.width() + 7) / 8;
  Rect c = clip(r);
  if (c.isEmpty())
    return;
  int bytes = format.bpp / 8;
  int rowOffset = c.tl.y - r.tl.y, colOffset = c.tl.x - r.tl.x;
  const uint8_t* src = static_cast<const uint8_t*>(pixels) +
                       (static_cast<ptrdiff_t>(rowOffset) * pixelStride + colOffset) * bytes;
  // Only whole rows are skipped here; clipped columns are added to the bit index below, since they
  // need not fall on a byte boundary.
  const uint8_t* m = mask + static_cast<ptrdiff_t>(rowOffset) * maskStride;
  int dstStride;
  uint8_t* dst = getPixelsRW(c, &dstStride);
  for (int y = 0; y < c.height(); y++) {
    const uint8_t* s = src;
    uint8_t* d = dst;
    for (int x = 0; x < c.width(); x++, s += bytes, d += bytes) {
      // With bitOffset 3 and 6 clipped columns, the first pixel tests bit 9, the second highest
      // bit of the row's second byte.
      if (maskBit(m, static_cast<int64_t>(bitOffset) + colOffset + x))
        memcpy(d, s, bytes);
    }
    src += rowStep(pixelStride, bytes);
    m += maskStride;
    dst += rowStep(dstStride, bytes);
  }
}

// Selects pixels as storeMaskedImage does, but writes one constant value instead of reading an
// image.
void WritablePixelBuffer::fillMasked(const Rect& r, uint32_t pixel, const uint8_t* mask, int maskStride,
                                     int bitOffset)
{
  if (maskStride == 0)
    maskStride = (r.width() + 7) / 8;
  Rect c = clip(r);
  if (c.isEmpty())
    return;
  int bytes = format.bpp / 8;
  int rowOffset = c.tl.y - r.tl.y, colOffset = c.tl.x - r.tl.x;
  const uint8_t* m = mask + static_cast<ptrdiff_t>(rowOffset) * maskStride;
  int dstStride;
  uint8_t* dst = getPixelsRW(c, &dstStride);
  for (int y = 0; y < c.height(); y++) {
    uint8_t* d = dst;
    for (int x = 0; x < c.width(); x++, d += bytes) {
      if (maskBit(m, static_cast<int64_t>(bitOffset) + colOffset + x))
        storePixel(d, format.bpp, pixel);
    }
    m += maskStride;
    dst += rowStep(dstStride, bytes);
  }
}

void WritablePixelBuffer::copyRect(const Rect& dest, const Point& delta)
{
  // Keeps the pixels of dest that lie in the buffer and whose source at q - delta does too; the
  // others stay unchanged.
  Rect area = clip(dest).intersect(getRect().translate(delta));
  if (area.isEmpty())
    return;
  int bytes = format.bpp / 8;
  int dstStride, srcStride;
  uint8_t* dst = getPixelsRW(area, &dstStride);
  uint8_t* src = getPixelsRW(area - delta, &srcStride);
  size_t rowBytes = static_cast<size_t>(area.width()) * bytes;
  int h = area.height();
  // Source and destination may overlap, so rows are copied in the order that reads each before it
  // is overwritten. Moving down by 1 from the top would put row 0 into row 1 before row 1 had been
  // read. Overlap within a row is left to memmove.
  if (delta.y > 0) {
    for (int y = h - 1; y >= 0; y--)
      memmove(dst + y * rowStep(dstStride, bytes), src + y * rowStep(srcStride, bytes), rowBytes);
  } else {
    for (int y = 0; y < h; y++)
      memmove(dst + y * rowStep(dstStride, bytes), src + y * rowStep(srcStride, bytes), rowBytes);
  }
}

// Applying the same rectangle and pixel value twice restores the old contents.
void WritablePixelBuffer::xorRect(const Rect& r, uint32_t pixel)
{
  Rect c = clip(r);
  if (c.isEmpty())
    return;
  int bytes = format.bpp / 8;
  int stride;
  uint8_t* row = getPixelsRW(c, &stride);
  for (int y = 0; y < c.height(); y++, row += rowStep(stride, bytes)) {
    uint8_t* p = row;
    for (int x = 0; x < c.width(); x++, p += bytes)
      storePixel(p, format.bpp, loadPixel(p, format.bpp) ^ pixel);
  }
}

void WritablePixelBuffer::fillGradient(const Rect& r, const Colour& top, const Colour& bottom)
{
  Rect c = clip(r);
  if (c.isEmpty())
    return;
  // The last row is height - 1 steps from the first, so both end colours are reached exactly; a
  // single row has h = 0 and takes the top colour.
  int64_t h = static_cast<int64_t>(r.height()) - 1;
  auto step = [h](int from, int to, int64_t t) -> int {
    if (h == 0)
      return from;
    int64_t product = static_cast<int64_t>(to - from) * t;
    // Half of h is added with the product's sign, so division rounds to nearest both ways. With h
    // = 4 and t = 1, 0 to 255 gives 64 and 255 to 0 gives 191.
    int64_t q = (product + (product < 0 ? -h / 2 : h / 2)) / h;
    return static_cast<int>(from + q);
  };
  for (int y = c.tl.y; y < c.br.y; y++) {
    // Measured from the unclipped top, so clipping does not change a row's shade.
    int64_t t = static_cast<int64_t>(y) - r.tl.y;
    Colour row(step(top.r, bottom.r, t), step(top.g, bottom.g, t), step(top.b, bottom.b, t), 0);
    fillRect(Rect(c.tl.x, y, c.br.x, y + 1), format.pixelFromRgb(row, getColourMap()));
  }
}

void WritablePixelBuffer::combineRect(const Point& srcPos, WritablePixelBuffer* dst, const Rect& dstRect,
                                      PixelOp op)
{
  // The source buffer's extent in dst coordinates; intersecting with it keeps reads inside the
  // source.
  Rect mapped = getRect().translate(dstRect.tl - srcPos);
  Rect result = dst->clip(mapped.intersect(dstRect));
  if (result.isEmpty())
    return;
  Point srcTopLeft = srcPos + (result.tl - dstRect.tl);
  // A source without alpha is opaque, so "over" equals a copy and can take the shorter path below.
  if (op == pixelOpOver && format.alphaMax == 0)
    op = pixelOpCopy;
  // Equal formats need no conversion, so the rows are stored as they are.
  if (op == pixelOpCopy && format.equal(dst->format)) {
    int srcStride;
    const uint8_t* src = getPixelsR(Rect(srcTopLeft, srcTopLeft + Point(result.width(), result.height())),
                                    &srcStride);
    dst->storeImage(result, src, srcStride);
    return;
  }
  convertRect(this, srcTopLeft, dst, result, op);
}

}  // namespace rfb
