// The palette through which colour-map pixel formats convert. The embedding
// application supplies the implementation.

#ifndef LIB2_RFB_COLOURMAP_H
#define LIB2_RFB_COLOURMAP_H

#include <cstdint>

#include "lib2/rfb/Colour.h"

namespace rfb {

class ColourMap {
public:
  virtual ~ColourMap() {}
  // Fills r, g and b of the entry at index.
  virtual void lookup(unsigned index, Colour& out) = 0;
  // Entries in the map.
  virtual int numColours() const = 0;
  // The index that stands for c.
  virtual uint32_t pixelFromColour(const Colour& c) = 0;
};

}  // namespace rfb

#endif
