// Anything that can copy a rectangle of its pixels out.

#ifndef LIB2_RFB_IMAGEGETTER_H
#define LIB2_RFB_IMAGEGETTER_H

#include "lib2/rfb/Rect.h"

namespace rfb {

class ImageGetter {
public:
  virtual ~ImageGetter() {}
  // Copies the pixels of r into dst row by row; dstStride is in pixels, 0
  // meaning r's width.
  virtual void getImage(void* dst, const Rect& r, int dstStride = 0) = 0;
};

}  // namespace rfb

#endif
