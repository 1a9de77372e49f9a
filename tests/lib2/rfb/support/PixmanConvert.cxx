/*
 * Lays pixel values out as raw memory, lets pixman convert that memory from one format to another,
 * and reads the result back as plain values. pixmanConvert drives the other functions: it pads its
 * input to whole rows, packs it, composites source onto destination and unpacks only as many
 * pixels as came in. The packed bytes have to match the stride that pixman is told, or rows would
 * shift.
 */
#include "tests/lib2/rfb/support/PixmanConvert.h"

#include <cstring>
#include <stdexcept>

namespace rfbtest {

namespace {

int strideFor(int n, int bpp)
{
  // Rounds up to a multiple of four bytes, as pixman requires of a stride: 5 pixels at 24 bpp take
  // 15 bytes, so the row gets 16.
  return ((n * bpp / 8) + 3) & ~3;
}

}  // namespace

std::vector<uint8_t> packPixels(const std::vector<uint32_t>& values, int bpp)
{
  int n = static_cast<int>(values.size());
  std::vector<uint8_t> out(strideFor(n, bpp));
  for (int i = 0; i < n; i++) {
    uint32_t v = values[i];
    switch (bpp) {
    case 8:
      out[i] = static_cast<uint8_t>(v);
      break;
    case 16: {
      uint16_t s = static_cast<uint16_t>(v);
      memcpy(&out[i * 2], &s, 2);
      break;
    }
    case 24:
      out[i * 3] = static_cast<uint8_t>(v);
      out[i * 3 + 1] = static_cast<uint8_t>(v >> 8);
      out[i * 3 + 2] = static_cast<uint8_t>(v >> 16);
      break;
    case 32:
      memcpy(&out[i * 4], &v, 4);
      break;
    }
  }
  return out;
}

std::vector<uint32_t> unpackPixels(const std::vector<uint8_t>& bytes, int bpp, int n)
{
  std::vector<uint32_t> out(n);
  for (int i = 0; i < n; i++) {
    switch (bpp) {
    case 8:
      out[i] = bytes[i];
      break;
    case 16: {
      uint16_t s;
      memcpy(&s, &bytes[i * 2], 2);
      out[i] = s;
      break;
    }
    case 24:
      out[i] = bytes[i * 3] | (bytes[i * 3 + 1] << 8) | (bytes[i * 3 + 2] << 16);
      break;
    case 32:
      memcpy(&out[i], &bytes[i * 4], 4);
      break;
    }
  }
  return out;
}

std::vector<uint32_t> pixmanConvert(pixman_format_code_t src, int srcBpp, pixman_format_code_t dst, int dstBpp,
                                    const std::vector<uint32_t>& values)
{
  // pixman refuses very wide images: lay the values out in rows.
  const int width = 256;
  int n = static_cast<int>(values.size());
  int height = (n + width - 1) / width;
  std::vector<uint32_t> padded(values);
  // Fills the last row with zero pixels: 300 values give height 2 and 512 pixels. At 256 pixels a
  // row is 32 * bpp bytes, always a multiple of four, so one packed run has no gaps between rows.
  padded.resize(static_cast<size_t>(width) * height);
  std::vector<uint8_t> in = packPixels(padded, srcBpp);
  std::vector<uint8_t> out(in.size() / srcBpp * dstBpp + 4);
  pixman_image_t* s = pixman_image_create_bits(src, width, height, reinterpret_cast<uint32_t*>(in.data()),
                                               strideFor(width, srcBpp));
  pixman_image_t* d = pixman_image_create_bits(dst, width, height, reinterpret_cast<uint32_t*>(out.data()),
                                               strideFor(width, dstBpp));
  if (!s || !d)
    throw std::runtime_error("pixman_image_create_bits failed");
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, width, height);
  pixman_image_unref(s);
  pixman_image_unref(d);
  std::vector<uint32_t> result = unpackPixels(out, dstBpp, n);
  return result;
}

}  // namespace rfbtest
