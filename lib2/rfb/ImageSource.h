// Something that can draw an image of itself into a pixel buffer.

#ifndef LIB2_RFB_IMAGESOURCE_H
#define LIB2_RFB_IMAGESOURCE_H

#include "lib2/rfb/PixelFormat.h"
#include "lib2/rfb/Point.h"

namespace rfb {

class WritablePixelBuffer;

class ImageSource {
public:
  virtual ~ImageSource() {}
  // Width and height.
  virtual Point size() = 0;
  virtual const PixelFormat& format() = 0;
  virtual void draw(WritablePixelBuffer* target, const Point& at) = 0;
};

}  // namespace rfb

#endif
