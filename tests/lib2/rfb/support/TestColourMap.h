// A palette whose entries are easy to compute: index i is (i, 2i, 255 - i)
// in its low byte; a colour maps back to its red component plus 0x100.

#ifndef TESTS_LIB2_RFB_SUPPORT_TESTCOLOURMAP_H
#define TESTS_LIB2_RFB_SUPPORT_TESTCOLOURMAP_H

#include "lib2/rfb/ColourMap.h"

namespace rfbtest {

class TestColourMap : public rfb::ColourMap {
public:
  explicit TestColourMap(int* deleted = nullptr) : deleted(deleted) {}
  ~TestColourMap() override
  {
    if (deleted)
      ++*deleted;
  }
  void lookup(unsigned index, rfb::Colour& out) override
  {
    out.r = index & 0xff;
    out.g = (2 * index) & 0xff;
    out.b = 255 - (index & 0xff);
    out.a = 17;  // must be overwritten
  }
  int numColours() const override { return 256; }
  uint32_t pixelFromColour(const rfb::Colour& c) override { return static_cast<uint32_t>(c.r) + 0x100; }

  int* deleted;
};

}  // namespace rfbtest

#endif
