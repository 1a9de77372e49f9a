// Pixel conversion by pixman, the reference that conversion tests and
// benchmarks compare with.

#ifndef TESTS_LIB2_RFB_SUPPORT_PIXMANCONVERT_H
#define TESTS_LIB2_RFB_SUPPORT_PIXMANCONVERT_H

#include <cstdint>
#include <vector>

#include <pixman.h>

namespace rfbtest {

// Packs pixel values as bpp-wide native integers (24 bpp: three bytes,
// least significant first), one row of n pixels.
std::vector<uint8_t> packPixels(const std::vector<uint32_t>& values, int bpp);
std::vector<uint32_t> unpackPixels(const std::vector<uint8_t>& bytes, int bpp, int n);

// The values converted from src to dst format by pixman's SRC compositing.
std::vector<uint32_t> pixmanConvert(pixman_format_code_t src, int srcBpp, pixman_format_code_t dst, int dstBpp,
                                    const std::vector<uint32_t>& values);

}  // namespace rfbtest

#endif
