// A full-frame pixel buffer whose format and size can change.

#ifndef LIB2_RFB_CONFIGURABLEPIXELBUFFER_H
#define LIB2_RFB_CONFIGURABLEPIXELBUFFER_H

#include "lib2/rfb/FullFramePixelBuffer.h"

namespace rfb {

class ConfigurablePixelBuffer : public FullFramePixelBuffer {
public:
  ConfigurablePixelBuffer();
  ConfigurablePixelBuffer(const PixelFormat& pf, const Rect& r, ColourMap* cm);

  virtual void setFormat(const PixelFormat& pf) = 0;
  // size holds the width and height.
  virtual void setSize(const Point& size) = 0;

  // Hiding the contents paints the whole buffer black once; showing them
  // again changes no pixel.
  void setShowContents(bool show);

  // A change of size keeps the pixels of the area old and new size share.
  bool preserveOnResize;
  bool showContents;
};

}  // namespace rfb

#endif
