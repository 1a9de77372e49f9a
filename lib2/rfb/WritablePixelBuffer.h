// A pixel buffer that can be written, with the drawing, storing and
// combining operations. Every operation clips to the buffer first and
// reaches memory only through getPixelsRW.

#ifndef LIB2_RFB_WRITABLEPIXELBUFFER_H
#define LIB2_RFB_WRITABLEPIXELBUFFER_H

#include <cstdint>

#include "lib2/rfb/PixelBuffer.h"
#include "lib2/rfb/PixelOp.h"

namespace rfb {

class WritablePixelBuffer : public PixelBuffer {
public:
  using PixelBuffer::PixelBuffer;

  const uint8_t* getPixelsR(const Rect& r, int* stride) override { return getPixelsRW(r, stride); }
  virtual uint8_t* getPixelsRW(const Rect& r, int* stride) = 0;

  void fillRect(const Rect& r, uint32_t pixel);
  void outlineRect(const Rect& r, uint32_t pixel, int thickness);
  void plot(const Point& p, uint32_t pixel);
  // Bresenham's line from a towards b, b itself not drawn.
  void drawLine(const Point& a, const Point& b, uint32_t pixel);
  void drawRoundRect(const Rect& r, int radius, uint32_t pixel);
  // Strides in pixels; 0 means r's width.
  void storeImage(const Rect& r, const void* pixels, int srcStride = 0);
  // Copies the pixels whose mask bit is set (most significant bit first;
  // maskStride in bytes, 0 meaning (width + 7) / 8).
  void storeMaskedImage(const Rect& r, const void* pixels, const uint8_t* mask, int pixelStride = 0,
                        int maskStride = 0, int bitOffset = 0);
  void fillMasked(const Rect& r, uint32_t pixel, const uint8_t* mask, int maskStride = 0, int bitOffset = 0);
  // Every pixel q of dest gets the pixel that was at q - delta.
  void copyRect(const Rect& dest, const Point& delta);
  void xorRect(const Rect& r, uint32_t pixel);
  // Rows shade from top to bottom; alpha is not interpolated.
  void fillGradient(const Rect& r, const Colour& top, const Colour& bottom);
  // Called on the source: dstRect.tl of dst receives the pixel at srcPos.
  void combineRect(const Point& srcPos, WritablePixelBuffer* dst, const Rect& dstRect, PixelOp op);
  void applyInPlace(const Rect& r, PixelOp op) { combineRect(r.tl, this, r, op); }

  // r clipped to the buffer by the rule every operation uses; possibly
  // empty.
  Rect clip(const Rect& r) const;
};

}  // namespace rfb

#endif
