/*
 * Keeps a flag for whether the contents show, and paints the buffer black when they are hidden.
 */
#include "lib2/rfb/ConfigurablePixelBuffer.h"

#include "lib2/rfb/ColourMap.h"

namespace rfb {

ConfigurablePixelBuffer::ConfigurablePixelBuffer() : preserveOnResize(false), showContents(true) {}

ConfigurablePixelBuffer::ConfigurablePixelBuffer(const PixelFormat& pf, const Rect& r, ColourMap* cm)
    : FullFramePixelBuffer(pf, r, cm, nullptr, 0), preserveOnResize(false), showContents(true)
{
  // The base constructor turned stride 0 into r's width, but no memory is attached yet.
  stride = 0;
}

void ConfigurablePixelBuffer::setShowContents(bool show)
{
  // Only the change from shown to hidden paints, so hiding twice fills once.
  if (!show && showContents) {
    uint32_t black = 0;
    if (!format.trueColour) {
      ColourMap* cm = getColourMap();
      black = format.swapIfBigEndian(cm ? cm->pixelFromColour(Colour(0, 0, 0)) : 0);
    }
    fillRect(getRect(), black);
  }
  showContents = show;
}

}  // namespace rfb
