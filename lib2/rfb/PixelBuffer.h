// A rectangle of pixels in one pixel format, placed at an origin, with an
// optional colour map; read access.

#ifndef LIB2_RFB_PIXELBUFFER_H
#define LIB2_RFB_PIXELBUFFER_H

#include <cstdint>

#include "lib2/rfb/ImageGetter.h"
#include "lib2/rfb/PixelFormat.h"
#include "lib2/rfb/Rect.h"

namespace rfb {

class ColourMap;

class PixelBuffer : public ImageGetter {
public:
  // The default format, 0 x 0 at 0,0, no colour map.
  PixelBuffer();
  PixelBuffer(const PixelFormat& pf, int width, int height, ColourMap* cm);
  PixelBuffer(const PixelFormat& pf, const Rect& r, ColourMap* cm);
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer() override {}

  // r is not clipped: it must lie inside the buffer.
  void getImage(void* dst, const Rect& r, int dstStride = 0) override;
  virtual ColourMap* getColourMap() { return colourMap; }
  // The address of r's top-left pixel; *stride receives the row stride in
  // pixels.
  virtual const uint8_t* getPixelsR(const Rect& r, int* stride) = 0;
  // Hooks for buffers whose pixels live elsewhere: one to fetch them before
  // they are read, one to expose the native object behind them.
  virtual void prepareRead(const Rect& r) {}
  virtual void* nativeHandle() { return nullptr; }

  Rect getRect() const { return Rect(origin, Point(origin.x + width, origin.y + height)); }
  const PixelFormat& getPF() const { return format; }
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  const Point& getOrigin() const { return origin; }
  int bytesPerPixel() const { return format.bpp / 8; }

  PixelFormat format;
  int width;
  int height;
  Point origin;
  ColourMap* colourMap;
};

}  // namespace rfb

// Copies height rows of width pixels; a stride (in pixels) of 0 stands for
// width.
void copyRows(const void* src, void* dst, int width, int height, int bytesPerPixel, int srcStride, int dstStride);

#endif
