// Per-pixel operations on unpacked colours, the general conversion path
// between two buffers, and mirroring or turning raw images.

#ifndef LIB2_RFB_PIXELOP_H
#define LIB2_RFB_PIXELOP_H

#include <cstdint>

#include "lib2/rfb/Colour.h"
#include "lib2/rfb/Point.h"
#include "lib2/rfb/Rect.h"

namespace rfb {
class PixelBuffer;
class WritablePixelBuffer;
}  // namespace rfb

// Updates dst from src.
typedef void (*PixelOp)(const rfb::Colour& src, rfb::Colour& dst);

void pixelOpCopy(const rfb::Colour& src, rfb::Colour& dst);
// Grey of the source's luminance, keeping its alpha.
void pixelOpLuminance(const rfb::Colour& src, rfb::Colour& dst);
// Porter-Duff over with a premultiplied source.
void pixelOpOver(const rfb::Colour& src, rfb::Colour& dst);
void pixelOpPremultiply(const rfb::Colour& src, rfb::Colour& dst);
void pixelOpUnpremultiply(const rfb::Colour& src, rfb::Colour& dst);

// Runs op on every pixel of dstRect, reading the source from srcTopLeft on:
// each pixel is unpacked from both formats, combined and packed again. The
// rectangles must already lie inside both buffers.
void convertRect(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& dstRect,
                 PixelOp op);

// Copies an image mirrored left to right or, with rotate, turned 90 degrees
// clockwise: destination (x, y) = source (y, width - 1 - x). Strides are in
// pixels; dstStride 0 means width, srcStride 0 height when turning, else
// width.
void mirrorOrRotate(const uint8_t* src, uint8_t* dst, int width, int height, int bytesPerPixel, int srcStride,
                    int dstStride, bool rotate);

#endif
