// A pixel buffer in one block of memory addressed by a row stride. The
// memory is not owned at this level.

#ifndef LIB2_RFB_FULLFRAMEPIXELBUFFER_H
#define LIB2_RFB_FULLFRAMEPIXELBUFFER_H

#include <cstdint>

#include "lib2/rfb/WritablePixelBuffer.h"

namespace rfb {

class FullFramePixelBuffer : public WritablePixelBuffer {
public:
  FullFramePixelBuffer();
  // stride in pixels; 0 means r's width.
  FullFramePixelBuffer(const PixelFormat& pf, const Rect& r, ColourMap* cm, uint8_t* data, int stride);
  // A view of r within parent, sharing its memory, valid while the parent
  // keeps it: r's top-left corner becomes 0,0 of the view, and only the part
  // of r inside the parent is visible.
  FullFramePixelBuffer(WritablePixelBuffer* parent, const Rect& r);

  // r must lie inside the buffer; an empty r gives null.
  uint8_t* getPixelsRW(const Rect& r, int* stride) override;

  // One pixel, without bounds checks.
  uint32_t getPixel(const Point& p) const;
  void setPixel(const Point& p, uint32_t pixel);

  uint8_t* data;
  int stride;

protected:
  uint8_t* pixelAddress(int x, int y) const;
};

}  // namespace rfb

#endif
