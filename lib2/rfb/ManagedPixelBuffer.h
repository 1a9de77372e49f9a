// A configurable pixel buffer that owns its memory (and, when asked, its
// colour map). The memory is reused whenever it is large enough, so
// shrinking and changes to smaller pixels allocate nothing.

#ifndef LIB2_RFB_MANAGEDPIXELBUFFER_H
#define LIB2_RFB_MANAGEDPIXELBUFFER_H

#include <cstdint>

#include "lib2/rfb/ConfigurablePixelBuffer.h"

namespace rfb {

class ImageSource;

class ManagedPixelBuffer : public ConfigurablePixelBuffer {
public:
  ManagedPixelBuffer();
  ManagedPixelBuffer(const PixelFormat& pf, const Rect& r, ColourMap* cm);
  // size holds the width and height; the origin is 0,0.
  ManagedPixelBuffer(const PixelFormat& pf, const Point& size, ColourMap* cm);
  // The source's format and size, with the source drawn in; null gives the
  // empty default buffer.
  explicit ManagedPixelBuffer(ImageSource* source);
  ~ManagedPixelBuffer() override;

  // Pixels are not converted.
  void setFormat(const PixelFormat& pf) override;
  void setSize(const Point& size) override;

  // Takes ownership of a new[] array of capacity bytes, which must hold the
  // current size.
  void setBuffer(uint8_t* data, int capacity);
  // The same after moving the buffer to r.
  void setBuffer(uint8_t* data, int capacity, const Rect& r);
  // Hands the array to the caller (to free with delete[]) and leaves the
  // buffer 0 x 0 without memory.
  uint8_t* detachBuffer();
  void setColourMap(ColourMap* cm, bool own);

  // Bytes the current format and size need.
  int64_t sizeBytes() const { return bytesFor(format, width, height); }
  int capacity() const { return capacity_; }

  static int64_t bytesFor(const PixelFormat& pf, int width, int height);
  // Refuses, with an exception, a size that is negative or needs more bytes
  // than a buffer can hold.
  static void checkSize(const PixelFormat& pf, int width, int height);

  int capacity_;
  bool ownColourMap;

protected:
  // Gives the buffer memory for its current size.
  void checkBuffer();
};

}  // namespace rfb

#endif
