/*
 * Applies a per-pixel operation from one buffer to another of a possibly different format, and
 * mirrors or turns raw images. convertRect() picks loops compiled for the two pixel widths, then
 * convertPair() picks the method: direct arithmetic for plain copies from whole-byte 32-bit
 * sources, lookup tables for other true-colour copies, and full unpacking for the rest. The two
 * quick methods must give the same pixels as the full one, so they share its rounding. Strides
 * count pixels, not bytes, throughout.
 */
#include "lib2/rfb/PixelOp.h"

#include <cstddef>
#include <cstring>

#include "lib2/rfb/WritablePixelBuffer.h"
#include "lib2/rfb/detail/PixelAccess.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Marks that the AVX2 code is compiled in. Whether it runs is decided by the processor check in
// row().
#define RFB_HAVE_AVX2_PATH 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using rfb::Colour;
using rfb::detail::loadPixel;
using rfb::detail::storePixel;

void pixelOpCopy(const Colour& src, Colour& dst)
{
  dst = src;
}

// The weights add up to 65536, so the shift by 16 brings white back to exactly 255 and leaves
// greys unchanged.
void pixelOpLuminance(const Colour& src, Colour& dst)
{
  int y = (19661 * src.r + 38666 * src.g + 7209 * src.b) >> 16;
  dst.r = dst.g = dst.b = y;
  dst.a = src.a;
}

// The destination keeps the share the source leaves uncovered. With source alpha 128 and red 128
// over red 255, inv is 127 and the result is 127 + 128 = 255. No clamp is needed as long as no
// source channel exceeds the source alpha, which premultiplied colours guarantee.
void pixelOpOver(const Colour& src, Colour& dst)
{
  int inv = 255 - src.a;
  dst.r = (inv * dst.r + 127) / 255 + src.r;
  dst.g = (inv * dst.g + 127) / 255 + src.g;
  dst.b = (inv * dst.b + 127) / 255 + src.b;
  dst.a = src.a + (inv * dst.a + 127) / 255;
}

// Rounds to nearest, so no channel ends up above alpha: 200 at alpha 128 gives 25727 / 255 = 100.
void pixelOpPremultiply(const Colour& src, Colour& dst)
{
  dst.r = (src.a * src.r + 127) / 255;
  dst.g = (src.a * src.g + 127) / 255;
  dst.b = (src.a * src.b + 127) / 255;
  dst.a = src.a;
}

// Undoes the multiplication up to rounding: 100 at alpha 128 gives (25500 + 64) / 128 = 199, where
// 200 went in. Channels must not exceed alpha, or the result passes 255.
void pixelOpUnpremultiply(const Colour& src, Colour& dst)
{
  // Full transparency keeps no colour to recover, and dividing by it is impossible, so black is
  // used.
  if (src.a == 0) {
    dst.r = dst.g = dst.b = 0;
  } else {
    dst.r = (src.r * 255 + src.a / 2) / src.a;
    dst.g = (src.g * 255 + src.a / 2) / src.a;
    dst.b = (src.b * 255 + src.a / 2) / src.a;
  }
  dst.a = src.a;
}

namespace {

// One loop per pair of pixel widths, so that the inner loop reads and writes
// fixed-width pixels.
template <int DstBpp, int SrcBpp>
void convertLoop(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& r,
                 PixelOp op)
{
  int srcStride, dstStride;
  const uint8_t* s = src->getPixelsR(Rect(srcTopLeft, srcTopLeft + Point(r.width(), r.height())), &srcStride);
  uint8_t* d = dst->getPixelsRW(r, &dstStride);
  const PixelFormat& spf = src->format;
  const PixelFormat& dpf = dst->format;
  rfb::ColourMap* scm = src->getColourMap();
  rfb::ColourMap* dcm = dst->getColourMap();
  for (int y = 0; y < r.height(); y++) {
    // Widened to ptrdiff_t before multiplying, so the offset of a far row in a large buffer is not
    // computed in int.
    const uint8_t* sp = s + static_cast<ptrdiff_t>(y) * srcStride * (SrcBpp / 8);
    uint8_t* dp = d + static_cast<ptrdiff_t>(y) * dstStride * (DstBpp / 8);
    for (int x = 0; x < r.width(); x++, sp += SrcBpp / 8, dp += DstBpp / 8) {
      Colour a, b;
      spf.rgbFromPixel(loadPixel<SrcBpp>(sp), a, scm);
      // The destination is unpacked as well, because an operation such as pixelOpOver blends with
      // what is already there.
      dpf.rgbFromPixel(loadPixel<DstBpp>(dp), b, dcm);
      op(a, b);
      storePixel<DstBpp>(dp, dpf.pixelFromRgb(b, dcm));
    }
  }
}

// A plain copy between two true-colour formats converts each component on
// its own, so it can be done with one table per source component: the table
// maps the component's field value straight to its bits in the destination
// pixel, made by the same conversions the general path calls. Since the byte
// swap of a big-endian destination permutes bytes, the swapped parts can be
// ORed together. A source without alpha has a one-entry alpha table that
// holds opaque.
struct CopyTables {
  // One entry for each value of an 8-bit field; usable() turns away wider source fields.
  enum { maxEntries = 256 };

  // The source limits keep table indexes below 256 and the plain shifts in convert() below 32. The
  // destination needs no such limits, since its pixels are made by pixelFromRgb().
  static bool usable(const PixelFormat& s, const PixelFormat& d)
  {
    return s.trueColour && d.trueColour && s.redMax < maxEntries && s.greenMax < maxEntries &&
           s.blueMax < maxEntries && s.alphaMax < maxEntries && s.redShift < 32 && s.greenShift < 32 &&
           s.blueShift < 32 && s.alphaShift < 32;
  }

  CopyTables(const PixelFormat& s, const PixelFormat& d)
  {
    uint16_t max[4] = {s.redMax, s.greenMax, s.blueMax, s.alphaMax};
    uint8_t shift[4] = {s.redShift, s.greenShift, s.blueShift, s.alphaShift};
    for (int k = 0; k < 4; k++) {
      this->shift[k] = shift[k];
      mask[k] = max[k];
      // A maximum of 0 still gives one entry, for v = 0. For alpha that entry holds 255, as
      // rgbFromPixel() reports opaque.
      for (uint32_t v = 0; v <= max[k]; v++) {
        Colour c;
        // Places v alone in its field and puts it in stored byte order, because rgbFromPixel()
        // begins by undoing that order. No colour map is needed, as both formats are true colour.
        s.rgbFromPixel(s.swapIfBigEndian(v << shift[k]), c, nullptr);
        // The other channels stay 0 and pack to 0 bits, so each table carries one component and
        // the four can be combined with OR.
        Colour one(0, 0, 0, 0);
        switch (k) {
        case 0:
          one.r = c.r;
          break;
        case 1:
          one.g = c.g;
          break;
        case 2:
          one.b = c.b;
          break;
        case 3:
          one.a = c.a;
          break;
        }
        // For red 16 of an rgb565 source, c.r is 132, and with an rgb888 destination the entry is
        // 132 << 16.
        table[k][v] = d.pixelFromRgb(one, nullptr);
      }
    }
  }

  // Takes the packed value, already swapped out of big-endian order. Masking keeps each index at
  // or below the maximum the table was filled to.
  uint32_t convert(uint32_t v) const
  {
    return table[0][(v >> shift[0]) & mask[0]] | table[1][(v >> shift[1]) & mask[1]] |
           table[2][(v >> shift[2]) & mask[2]] | table[3][(v >> shift[3]) & mask[3]];
  }

  uint32_t table[4][maxEntries];
  uint32_t shift[4];
  uint32_t mask[4];
};

template <int DstBpp, int SrcBpp>
void copyLoop(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& r)
{
  // Built once for the whole rectangle, at the cost of up to 1024 conversions.
  CopyTables t(src->format, dst->format);
  int srcStride, dstStride;
  const uint8_t* s = src->getPixelsR(Rect(srcTopLeft, srcTopLeft + Point(r.width(), r.height())), &srcStride);
  uint8_t* d = dst->getPixelsRW(r, &dstStride);
  const PixelFormat& spf = src->format;
  for (int y = 0; y < r.height(); y++) {
    const uint8_t* sp = s + static_cast<ptrdiff_t>(y) * srcStride * (SrcBpp / 8);
    uint8_t* dp = d + static_cast<ptrdiff_t>(y) * dstStride * (DstBpp / 8);
    // The source swap is done here because convert() expects packed order; that of the destination
    // is already in the tables. Testing outside the inner loop spares a branch per pixel.
    if (spf.bigEndian) {
      for (int x = 0; x < r.width(); x++, sp += SrcBpp / 8, dp += DstBpp / 8)
        storePixel<DstBpp>(dp, t.convert(spf.swapIfBigEndian(loadPixel<SrcBpp>(sp))));
    } else {
      for (int x = 0; x < r.width(); x++, sp += SrcBpp / 8, dp += DstBpp / 8)
        storePixel<DstBpp>(dp, t.convert(loadPixel<SrcBpp>(sp)));
    }
  }
}

// Copies from a 32-bit source whose colour components are whole bytes (the
// common desktop formats) into a little-endian 16 or 32-bit true-colour
// destination compute each destination field directly as
// (max * c + 127) / 255, the rounding of the format conversions, eight
// pixels at a time where SSE2 is there. The division by 255 is
// (y + (y >> 8) + 1) >> 8, exact for every y below 65535; here y is at most
// 255 * 255 + 127.
struct ByteChannelCopy {
  // s must already have been through makeLittleEndian(), as its byte order is not looked at here.
  static bool usable(const PixelFormat& s, const PixelFormat& d)
  {
    if (s.bpp != 32 || !s.trueColour || s.redMax != 255 || s.greenMax != 255 || s.blueMax != 255 ||
        s.redShift % 8 || s.greenShift % 8 || s.blueShift % 8 || s.redShift > 24 || s.greenShift > 24 ||
        s.blueShift > 24)
      return false;
    if (s.alphaMax != 0 && (s.alphaMax != 255 || s.alphaShift % 8 || s.alphaShift > 24))
      return false;
    // Fields are written with no byte swap, so a big-endian destination has to take another path.
    if (!d.trueColour || d.bigEndian || (d.bpp != 16 && d.bpp != 32))
      return false;
    const uint16_t max[4] = {d.redMax, d.greenMax, d.blueMax, d.alphaMax};
    const uint8_t shift[4] = {d.redShift, d.greenShift, d.blueShift, d.alphaShift};
    for (int k = 0; k < 4; k++) {
      // Maxima up to 255 keep the products within 16 bits, and the field must end inside the
      // pixel. At 16 bpp, 31 << 11 passes, while 31 << 12 = 126976 leaves a bit above the pixel
      // and is refused. The shift is tested first so that the 64-bit shift stays defined.
      if (max[k] > 255 || (max[k] && (shift[k] >= d.bpp || (static_cast<uint64_t>(max[k]) << shift[k]) >> d.bpp)))
        return false;
    }
    return true;
  }

  // With c = 132 and max = 31, y is 4219 and the result is (4219 + 16 + 1) >> 8 = 16, the same as
  // scaleToPixel() gives.
  static uint32_t scale(uint32_t c, uint32_t max)
  {
    uint32_t y = max * c + 127;
    return (y + (y >> 8) + 1) >> 8;
  }

  // s is the source format read little-endian.
  ByteChannelCopy(const PixelFormat& s, const PixelFormat& d)
  {
    srcShift[0] = s.redShift;
    srcShift[1] = s.greenShift;
    srcShift[2] = s.blueShift;
    srcShift[3] = s.alphaShift;
    srcAlpha = s.alphaMax != 0;
    dstMax[0] = d.redMax;
    dstMax[1] = d.greenMax;
    dstMax[2] = d.blueMax;
    dstMax[3] = d.alphaMax;
    dstShift[0] = d.redShift;
    dstShift[1] = d.greenShift;
    dstShift[2] = d.blueShift;
    dstShift[3] = d.alphaShift;
  }

  // Handles one pixel, and the leftovers of the vector loops, so it must round exactly as they do
  // or the right end of a row would differ.
  uint32_t convert(uint32_t v) const
  {
    uint32_t out = 0;
    for (int k = 0; k < 3; k++)
      out |= scale((v >> srcShift[k]) & 0xff, dstMax[k]) << dstShift[k];
    // A source without alpha counts as opaque, which sets the destination's alpha to its maximum.
    if (dstMax[3])
      out |= scale(srcAlpha ? (v >> srcShift[3]) & 0xff : 255, dstMax[3]) << dstShift[3];
    return out;
  }

#if defined(RFB_HAVE_AVX2_PATH)
  // The same as the SSE2 loop below, sixteen pixels at a time; returns the
  // pixels done. 256-bit packs work per 128-bit half, which leaves the
  // 16-bit values in the order 0-3, 8-11, 4-7, 12-15: unpacking to 32 bits
  // restores the order, and a 16-bit result is put back in order before it
  // is stored.
  __attribute__((target("avx2"))) static __m256i channel256(__m256i lo, __m256i hi, int srcShift, bool constant,
                                                           int max)
  {
    __m256i c;
    if (constant) {
      c = _mm256_set1_epi16(255);
    } else {
      __m128i sh = _mm_cvtsi32_si128(srcShift);
      __m256i byteMask = _mm256_set1_epi32(0xff);
      // The signed pack saturates at 32767, which cannot happen after the mask to 255.
      c = _mm256_packs_epi32(_mm256_and_si256(_mm256_srl_epi32(lo, sh), byteMask),
                             _mm256_and_si256(_mm256_srl_epi32(hi, sh), byteMask));
    }
    // Adding 128 instead of 127 already includes the + 1 of the division. The largest sum, 255 *
    // 255 + 128 = 65153, still fits an unsigned 16-bit lane.
    __m256i y1 = _mm256_add_epi16(_mm256_mullo_epi16(c, _mm256_set1_epi16(static_cast<short>(max))),
                                  _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(y1, _mm256_set1_epi16(257));
  }

  template <int DstBpp>
  __attribute__((target("avx2"))) int rowAvx2(const uint8_t* src, uint8_t* dstRow, int n) const
  {
    // Without destination alpha the fourth channel is skipped, as it would add nothing.
    const int channels = dstMax[3] ? 4 : 3;
    int x = 0;
    // Only whole blocks of sixteen are done, so no load or store goes past the row; the caller
    // finishes from the returned x.
    for (; x + 16 <= n; x += 16) {
      __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
      __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x + 32));
      if constexpr (DstBpp == 16) {
        __m256i out = _mm256_setzero_si256();
        for (int k = 0; k < channels; k++) {
          __m256i c = channel256(lo, hi, srcShift[k], k == 3 && !srcAlpha, dstMax[k]);
          // usable() made sure each field ends within 16 bits, so the shift pushes no bits out of
          // a lane.
          out = _mm256_or_si256(out, _mm256_sll_epi16(c, _mm_cvtsi32_si128(dstShift[k])));
        }
        // Swaps the two middle quarters, turning 0-3, 8-11, 4-7, 12-15 into 0 to 15.
        out = _mm256_permute4x64_epi64(out, _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dstRow + 2 * x), out);
      } else {
        __m256i outLo = _mm256_setzero_si256(), outHi = _mm256_setzero_si256();
        const __m256i zero = _mm256_setzero_si256();
        for (int k = 0; k < channels; k++) {
          __m256i c = channel256(lo, hi, srcShift[k], k == 3 && !srcAlpha, dstMax[k]);
          __m128i sh = _mm_cvtsi32_si128(dstShift[k]);
          outLo = _mm256_or_si256(outLo, _mm256_sll_epi32(_mm256_unpacklo_epi16(c, zero), sh));
          outHi = _mm256_or_si256(outHi, _mm256_sll_epi32(_mm256_unpackhi_epi16(c, zero), sh));
        }
        // unpacklo gives pixels 0-3 and 4-7, unpackhi 8-11 and 12-15.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dstRow + 4 * x), outLo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dstRow + 4 * x + 32), outHi);
      }
    }
    return x;
  }
#endif

  // Each stage carries on at the x where the one before stopped. With AVX2 and SSE2, a row of 45
  // pixels is done as 32, then 8, then 5 one at a time.
  template <int DstBpp>
  void row(const uint8_t* src, uint8_t* dstRow, int n) const
  {
    int x = 0;
#if defined(RFB_HAVE_AVX2_PATH)
    // Asked once per destination width and then remembered, so rows do not repeat the query.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
      x = rowAvx2<DstBpp>(src, dstRow, n);
#endif
#if defined(__SSE2__)
    const __m128i byteMask = _mm_set1_epi32(0xff), round = _mm_set1_epi16(128), m257 = _mm_set1_epi16(257);
    auto channel = [&](__m128i lo, __m128i hi, int k) {
      __m128i c;
      if (k == 3 && !srcAlpha) {
        c = _mm_set1_epi16(255);
      } else {
        __m128i sh = _mm_cvtsi32_si128(srcShift[k]);
        c = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(lo, sh), byteMask),
                            _mm_and_si128(_mm_srl_epi32(hi, sh), byteMask));
      }
      // (y + 1) * 257 >> 16 is y / 255 for every y below 65535.
      __m128i y1 = _mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(static_cast<short>(dstMax[k]))), round);
      return _mm_mulhi_epu16(y1, m257);
    };
    const int channels = dstMax[3] ? 4 : 3;
    for (; x + 8 <= n; x += 8) {
      __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
      __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x + 16));
      if constexpr (DstBpp == 16) {
        __m128i out = _mm_setzero_si128();
        for (int k = 0; k < channels; k++)
          out = _mm_or_si128(out, _mm_sll_epi16(channel(lo, hi, k), _mm_cvtsi32_si128(dstShift[k])));
        // A 128-bit pack keeps pixels 0 to 7 in order, so no reordering is needed, unlike in the
        // AVX2 loop.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dstRow + 2 * x), out);
      } else {
        __m128i outLo = _mm_setzero_si128(), outHi = _mm_setzero_si128();
        const __m128i zero = _mm_setzero_si128();
        for (int k = 0; k < channels; k++) {
          __m128i c = channel(lo, hi, k);
          __m128i sh = _mm_cvtsi32_si128(dstShift[k]);
          outLo = _mm_or_si128(outLo, _mm_sll_epi32(_mm_unpacklo_epi16(c, zero), sh));
          outHi = _mm_or_si128(outHi, _mm_sll_epi32(_mm_unpackhi_epi16(c, zero), sh));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dstRow + 4 * x), outLo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dstRow + 4 * x + 16), outHi);
      }
    }
#endif
    // Does the whole row where no vector code is compiled in.
    for (; x < n; x++)
      storePixel<DstBpp>(dstRow + x * (DstBpp / 8), convert(loadPixel<32>(src + 4 * x)));
  }

  int srcShift[4];
  // False makes every source pixel count as opaque instead of reading its unused bits.
  bool srcAlpha;
  uint32_t dstMax[4];
  int dstShift[4];
};

template <int DstBpp>
void byteChannelLoop(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& r,
                     const PixelFormat& littleEndianSource)
{
  // Takes the rewritten source format, not src->format, which may still be big-endian. The pixel
  // bytes are the same for both.
  ByteChannelCopy copy(littleEndianSource, dst->format);
  int srcStride, dstStride;
  const uint8_t* s = src->getPixelsR(Rect(srcTopLeft, srcTopLeft + Point(r.width(), r.height())), &srcStride);
  uint8_t* d = dst->getPixelsRW(r, &dstStride);
  for (int y = 0; y < r.height(); y++) {
    copy.row<DstBpp>(s + static_cast<ptrdiff_t>(y) * srcStride * 4,
                     d + static_cast<ptrdiff_t>(y) * dstStride * (DstBpp / 8), r.width());
  }
}

// A big-endian source with byte-aligned components is the same bytes read
// the other way round.
bool byteChannelSource(const PixelFormat& s, PixelFormat* littleEndian)
{
  *littleEndian = s;
  // False when a component is off its byte boundary; convertPair() then tries the tables.
  return littleEndian->makeLittleEndian();
}

template <int DstBpp, int SrcBpp>
void convertPair(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& r,
                 PixelOp op)
{
  // The direct method reads 32-bit pixels and writes 16 or 32-bit ones, so it is compiled for
  // those pairs alone.
  if constexpr ((DstBpp == 16 || DstBpp == 32) && SrcBpp == 32) {
    PixelFormat le;
    // Only a plain copy may take a shortcut, since the quick loops never read the destination's
    // old pixels. A new operation goes through convertLoop() unless it is given a test of its own.
    if (op == pixelOpCopy && byteChannelSource(src->format, &le) && ByteChannelCopy::usable(le, dst->format)) {
      byteChannelLoop<DstBpp>(src, srcTopLeft, dst, r, le);
      return;
    }
  }
  // An rgb565 source copied to rgb888 goes through the tables. A colour-map format on either side
  // is refused by usable() and takes the general loop.
  if (op == pixelOpCopy && CopyTables::usable(src->format, dst->format))
    copyLoop<DstBpp, SrcBpp>(src, srcTopLeft, dst, r);
  else
    convertLoop<DstBpp, SrcBpp>(src, srcTopLeft, dst, r, op);
}

// Second half of the choice of widths, for the source. A bpp not listed converts nothing and
// leaves the destination as it was.
template <int DstBpp>
void convertFrom(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& r,
                 PixelOp op)
{
  switch (src->format.bpp) {
  case 8:
    convertPair<DstBpp, 8>(src, srcTopLeft, dst, r, op);
    break;
  case 16:
    convertPair<DstBpp, 16>(src, srcTopLeft, dst, r, op);
    break;
  case 24:
    convertPair<DstBpp, 24>(src, srcTopLeft, dst, r, op);
    break;
  case 32:
    convertPair<DstBpp, 32>(src, srcTopLeft, dst, r, op);
    break;
  }
}

// Width and height are those of the destination. Source and destination must not overlap, because
// pixels already written would be read again as source.
template <int Bytes>
void mirrorRows(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride, bool rotate)
{
  for (int y = 0; y < height; y++) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride * Bytes;
    for (int k = 0; k < width; k++) {
      const uint8_t* s;
      // Turning walks up source column y: with width 3, the first destination row takes source
      // rows 2, 1, 0, so the bottom left pixel lands at the top left.
      if (rotate)
        s = src + (static_cast<ptrdiff_t>(width - 1 - k) * srcStride + y) * Bytes;
      else
        s = src + (static_cast<ptrdiff_t>(y) * srcStride + (width - 1 - k)) * Bytes;
      // The size is fixed at compile time, and copying bytes puts no alignment demand on either
      // image.
      memcpy(d + static_cast<ptrdiff_t>(k) * Bytes, s, Bytes);
    }
  }
}

}  // namespace

void convertRect(rfb::PixelBuffer* src, const Point& srcTopLeft, rfb::WritablePixelBuffer* dst, const Rect& dstRect,
                 PixelOp op)
{
  // Returns before either buffer is asked for its pixels.
  if (dstRect.isEmpty())
    return;
  switch (dst->format.bpp) {
  case 8:
    convertFrom<8>(src, srcTopLeft, dst, dstRect, op);
    break;
  case 16:
    convertFrom<16>(src, srcTopLeft, dst, dstRect, op);
    break;
  case 24:
    convertFrom<24>(src, srcTopLeft, dst, dstRect, op);
    break;
  case 32:
    convertFrom<32>(src, srcTopLeft, dst, dstRect, op);
    break;
  }
}

void mirrorOrRotate(const uint8_t* src, uint8_t* dst, int width, int height, int bytesPerPixel, int srcStride,
                    int dstStride, bool rotate)
{
  if (dstStride == 0)
    dstStride = width;
  // When turning, the source is height pixels wide and width pixels high: a 4 by 3 result comes
  // from a 3 by 4 source, whose packed rows are 3 pixels long.
  if (srcStride == 0)
    srcStride = rotate ? height : width;
  // Any other pixel size copies nothing.
  switch (bytesPerPixel) {
  case 1:
    mirrorRows<1>(src, dst, width, height, srcStride, dstStride, rotate);
    break;
  case 2:
    mirrorRows<2>(src, dst, width, height, srcStride, dstStride, rotate);
    break;
  case 3:
    mirrorRows<3>(src, dst, width, height, srcStride, dstStride, rotate);
    break;
  case 4:
    mirrorRows<4>(src, dst, width, height, srcStride, dstStride, rotate);
    break;
  }
}
