// Loads and stores of one pixel by its width: 8, 16 and 32 bpp as native
// integers, 24 bpp as three bytes, least significant first. Memory is reached
// through memcpy, so callers may hand in unaligned images.

#ifndef LIB2_RFB_DETAIL_PIXELACCESS_H
#define LIB2_RFB_DETAIL_PIXELACCESS_H

#include <cstdint>
#include <cstring>

namespace rfb {
namespace detail {

template <int Bpp>
inline uint32_t loadPixel(const uint8_t* p);
template <>
inline uint32_t loadPixel<8>(const uint8_t* p)
{
  return *p;
}
template <>
inline uint32_t loadPixel<16>(const uint8_t* p)
{
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
template <>
inline uint32_t loadPixel<24>(const uint8_t* p)
{
  return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
}
template <>
inline uint32_t loadPixel<32>(const uint8_t* p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

template <int Bpp>
inline void storePixel(uint8_t* p, uint32_t v);
template <>
inline void storePixel<8>(uint8_t* p, uint32_t v)
{
  *p = static_cast<uint8_t>(v);
}
template <>
inline void storePixel<16>(uint8_t* p, uint32_t v)
{
  uint16_t s = static_cast<uint16_t>(v);
  memcpy(p, &s, 2);
}
template <>
inline void storePixel<24>(uint8_t* p, uint32_t v)
{
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}
template <>
inline void storePixel<32>(uint8_t* p, uint32_t v)
{
  memcpy(p, &v, 4);
}

// The same chosen at run time; other widths read 0 and write nothing.
inline uint32_t loadPixel(const uint8_t* p, int bpp)
{
  switch (bpp) {
  case 8:
    return loadPixel<8>(p);
  case 16:
    return loadPixel<16>(p);
  case 24:
    return loadPixel<24>(p);
  case 32:
    return loadPixel<32>(p);
  }
  return 0;
}

inline void storePixel(uint8_t* p, int bpp, uint32_t v)
{
  switch (bpp) {
  case 8:
    storePixel<8>(p, v);
    break;
  case 16:
    storePixel<16>(p, v);
    break;
  case 24:
    storePixel<24>(p, v);
    break;
  case 32:
    storePixel<32>(p, v);
    break;
  }
}

inline bool maskBit(const uint8_t* row, int64_t index)
{
  return (row[index >> 3] >> (7 - (index & 7))) & 1;
}

}  // namespace detail
}  // namespace rfb

#endif
