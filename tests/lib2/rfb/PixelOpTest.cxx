// Drawing, storing, moving and combining pixels, and the per-pixel
// operations.

#include "lib2/rfb/PixelOp.h"

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <memory>

#include "lib2/rfb/ManagedPixelBuffer.h"
#include "tests/lib2/rfb/support/TestColourMap.h"

using rfb::Colour;
using rfb::ManagedPixelBuffer;

namespace {

// Coordinates as x,y pairs. A set compares without regard to drawing order, so the expected lists
// can be written in any sequence.
typedef std::set<std::pair<int, int>> Pixels;

// The pixels of a buffer that hold value.
Pixels pixelsOf(ManagedPixelBuffer& pb, uint32_t value)
{
  Pixels out;
  // Walks the buffer's own rectangle, so the coordinates found include its origin.
  Rect r = pb.getRect();
  for (int y = r.tl.y; y < r.br.y; y++)
    for (int x = r.tl.x; x < r.br.x; x++)
      if (pb.getPixel(Point(x, y)) == value)
        out.insert({x, y});
  return out;
}

// A picture as rows of '#' (value 1) and '.' (value 0).
std::string picture(ManagedPixelBuffer& pb)
{
  std::string s;
  // Counts from 0,0, so it suits only buffers whose origin is there. Any pixel other than zero
  // shows as '#'.
  for (int y = 0; y < pb.getHeight(); y++) {
    for (int x = 0; x < pb.getWidth(); x++)
      s += pb.getPixel(Point(x, y)) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// The caller owns the buffer returned. The fill gives every pixel a known value, so that whatever
// a test draws stands out.
ManagedPixelBuffer* cleared(const PixelFormat& pf, int w, int h)
{
  ManagedPixelBuffer* pb = new ManagedPixelBuffer(pf, Point(w, h), nullptr);
  pb->fillRect(pb->getRect(), 0);
  return pb;
}

const PixelFormat rgb24(24, 24, false, true, 255, 255, 255, 16, 8, 0);
const PixelFormat rgb565BE(16, 16, true, true, 31, 63, 31, 11, 5, 0);
const PixelFormat argb4444(16, 16, false, true, 15, 15, 15, 8, 4, 0, 12, 15);

TEST(PixelOpTest, FillsAtEveryWidthClipToTheBuffer)
{
  for (const PixelFormat* pf : {&PixelFormat::rgb222(), &PixelFormat::rgb565(), &rgb24, &PixelFormat::rgb888()}) {
    std::unique_ptr<ManagedPixelBuffer> pb(cleared(*pf, 4, 3));
    // Cuts the pattern to the depth, so that it can be read back unchanged: 0x21 for rgb222,
    // 0xc3e1 for rgb565 and the full 0xa5c3e1 for the two 24-bit depths.
    uint32_t value = 0xa5c3e1 & ((1u << pf->depth) - 1);
    // Clipping leaves 0,1 to 3,3, which is six pixels.
    pb->fillRect(Rect(-2, 1, 3, 9), value);
    Pixels expected;
    for (int y = 1; y < 3; y++)
      for (int x = 0; x < 3; x++)
        expected.insert({x, y});
    EXPECT_EQ(pixelsOf(*pb, value), expected) << int(pf->bpp);
    // The value 1 is not used by the first fill, so finding none of it shows that neither call
    // drew anything.
    pb->fillRect(Rect(5, 5, 9, 9), 1);  // wholly outside: nothing
    pb->fillRect(Rect(2, 2, 2, 9), 1);  // empty: nothing
    EXPECT_TRUE(pixelsOf(*pb, 1).empty());
  }
}

TEST(PixelOpTest, OutlinesLinesAndPoints)
{
  std::unique_ptr<ManagedPixelBuffer> pb(cleared(PixelFormat::rgb888(), 6, 6));
  pb->outlineRect(Rect(0, 0, 4, 4), 1, 1);
  // The 16 pixels of a 4 x 4 square less the 2 x 2 inside.
  EXPECT_EQ(pixelsOf(*pb, 1).size(), 12u);
  EXPECT_EQ(picture(*pb), "####..\n#..#..\n#..#..\n####..\n......\n......\n");

  // The end point is not drawn: 0,0 to 3,0 sets three pixels and a line of no length sets none.
  // Swapping the ends therefore gives a different set. The steep line sets one pixel per row, with
  // x at half of y and halves rounded up, so row 1 is at 1 and row 3 at 2.
  struct Case {
    Point a, b;
    Pixels expected;
  } cases[] = {
      {Point(0, 0), Point(3, 0), {{0, 0}, {1, 0}, {2, 0}}},
      {Point(0, 0), Point(2, 4), {{0, 0}, {1, 1}, {1, 2}, {2, 3}}},
      {Point(3, 0), Point(0, 0), {{3, 0}, {2, 0}, {1, 0}}},
      {Point(2, 2), Point(2, 2), {}},
      {Point(-2, 0), Point(2, 0), {{0, 0}, {1, 0}}},  // clipped, not shortened
  };
  for (const Case& c : cases) {
    std::unique_ptr<ManagedPixelBuffer> lb(cleared(PixelFormat::rgb888(), 6, 6));
    lb->drawLine(c.a, c.b, 1);
    EXPECT_EQ(pixelsOf(*lb, 1), c.expected) << c.a.x << "," << c.a.y << " to " << c.b.x << "," << c.b.y;
  }

  pb.reset(cleared(PixelFormat::rgb888(), 2, 2));
  // Points outside the buffer are ignored, to the right as well as at negative coordinates.
  pb->plot(Point(1, 1), 1);
  pb->plot(Point(2, 1), 1);
  pb->plot(Point(-1, 0), 1);
  EXPECT_EQ(pixelsOf(*pb, 1), (Pixels{{1, 1}}));
}

TEST(PixelOpTest, RoundedRectangles)
{
  struct Case {
    int w, h, radius;
    const char* picture;
  } cases[] = {
      {4, 4, 0, "####\n#..#\n#..#\n####\n"},
      {4, 4, 1, ".##.\n#..#\n#..#\n.##.\n"},
      {6, 6, 2, ".####.\n#....#\n#....#\n#....#\n#....#\n.####.\n"},
      {6, 6, 9, "..##..\n.#..#.\n#....#\n#....#\n.#..#.\n..##..\n"},  // radius capped at half the size
  };
  for (const Case& c : cases) {
    std::unique_ptr<ManagedPixelBuffer> pb(cleared(PixelFormat::rgb888(), c.w, c.h));
    pb->drawRoundRect(Rect(0, 0, c.w, c.h), c.radius, 1);
    EXPECT_EQ(picture(*pb), c.picture) << "radius " << c.radius;
  }
}

TEST(PixelOpTest, StoresWithAndWithoutAMask)
{
  std::unique_ptr<ManagedPixelBuffer> pb(cleared(PixelFormat::rgb888(), 9, 2));
  uint32_t row[9];
  for (int i = 0; i < 9; i++)
    row[i] = 100 + i;
  // Mask rows take whole bytes with the leftmost pixel in the top bit, so nine pixels need two
  // bytes, and 0x80, 0x80 selects pixels 0 and 8. The other 16 of the 18 pixels keep their zero.
  const uint8_t mask[2] = {0x80, 0x80};
  pb->storeMaskedImage(Rect(0, 0, 9, 1), row, mask);
  EXPECT_EQ(pixelsOf(*pb, 0).size(), 16u);
  EXPECT_EQ(pb->getPixel(Point(0, 0)), 100u);
  EXPECT_EQ(pb->getPixel(Point(8, 0)), 108u);

  // Clipped on the left: the mask and the pixels still line up.
  pb.reset(cleared(PixelFormat::rgb888(), 9, 2));
  const uint8_t mask2[2] = {0x41, 0x00};  // pixels 1 and 7
  // The rectangle starts at -1, so source pixel n lands at x = n - 1: values 101 and 107 appear at
  // 0 and 6. If clipping moved only one of mask and pixels, other values would appear.
  pb->storeMaskedImage(Rect(-1, 1, 8, 2), row, mask2);
  EXPECT_EQ(pixelsOf(*pb, 101), (Pixels{{0, 1}}));
  EXPECT_EQ(pixelsOf(*pb, 107), (Pixels{{6, 1}}));
  EXPECT_EQ(pixelsOf(*pb, 0).size(), 16u);
  // A bit offset shifts the mask.
  pb->fillMasked(Rect(0, 0, 4, 1), 7, mask2, 0, 1);  // bits 1..4: only bit 1 set
  EXPECT_EQ(pixelsOf(*pb, 7), (Pixels{{0, 0}}));

  // 24 bpp copies three bytes per pixel.
  std::unique_ptr<ManagedPixelBuffer> p24(cleared(rgb24, 3, 1));
  const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Binary 1010 0000 selects pixels 0 and 2. The skipped pixel still takes up its three source
  // bytes, so the last one starts at byte 6.
  const uint8_t mask3[1] = {0xa0};
  p24->storeMaskedImage(Rect(0, 0, 3, 1), bytes, mask3);
  EXPECT_EQ(p24->getPixel(Point(0, 0)), 0x030201u);
  EXPECT_EQ(p24->getPixel(Point(1, 0)), 0u);
  EXPECT_EQ(p24->getPixel(Point(2, 0)), 0x090807u);

  // A plain store with a source stride, clipped at the bottom right.
  std::unique_ptr<ManagedPixelBuffer> ps(cleared(PixelFormat::rgb565(), 3, 3));
  const uint16_t image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source rows are 4 pixels apart, so the second starts with 5. The third column falls outside
  // the buffer and its values 3 and 7 are dropped, which leaves 9 - 4 = 5 pixels at zero.
  ps->storeImage(Rect(1, 1, 4, 3), image, 4);
  EXPECT_EQ(ps->getPixel(Point(1, 1)), 1u);
  EXPECT_EQ(ps->getPixel(Point(2, 1)), 2u);
  EXPECT_EQ(ps->getPixel(Point(1, 2)), 5u);
  EXPECT_EQ(ps->getPixel(Point(2, 2)), 6u);
  EXPECT_EQ(pixelsOf(*ps, 0).size(), 5u);
}

TEST(PixelOpTest, MovesWithinTheBuffer)
{
  // A new buffer for each move, with 10 * y + x in every pixel so that a value tells where it came
  // from. The caller takes ownership.
  auto numbered = [] {
    ManagedPixelBuffer* pb = new ManagedPixelBuffer(PixelFormat::rgb888(), Point(4, 4), nullptr);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++)
        pb->setPixel(Point(x, y), 10 * y + x);
    return pb;
  };
  std::unique_ptr<ManagedPixelBuffer> pb(numbered());
  // The rectangle is the destination and the point is the distance moved, so rows 0 to 2 go to
  // rows 1 to 3. Copying from the top would overwrite row 1 before it was read and repeat row 0
  // all the way down.
  pb->copyRect(Rect(0, 1, 4, 4), Point(0, 1));
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      EXPECT_EQ(pb->getPixel(Point(x, y)), y == 0 ? unsigned(x) : 10u * (y - 1) + x) << x << "," << y;

  pb.reset(numbered());
  pb->copyRect(Rect(0, 0, 4, 4), Point(-1, -2));  // up and left: only the area with a source
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      // The pixel at x,y comes from x + 1, y + 2, which lies inside the buffer only for x below 3
      // and y below 2. The rest keeps its old value.
      unsigned expected = (x < 3 && y < 2) ? 10u * (y + 2) + (x + 1) : 10u * y + x;
      EXPECT_EQ(pb->getPixel(Point(x, y)), expected) << x << "," << y;
    }

  pb.reset(numbered());
  // Here source and destination share a row. A plain forward copy would spread the 0 of the first
  // pixel, and pixel 3 would not get its 2.
  pb->copyRect(Rect(1, 0, 4, 1), Point(1, 0));  // overlapping within one row
  EXPECT_EQ(pb->getPixel(Point(1, 0)), 0u);
  EXPECT_EQ(pb->getPixel(Point(3, 0)), 2u);
}

TEST(PixelOpTest, ExclusiveOrAndGradient)
{
  std::unique_ptr<ManagedPixelBuffer> p24(cleared(rgb24, 2, 1));
  p24->setPixel(Point(0, 0), 0x0f0f0f);
  // The oversized rectangle is clipped to the two pixels. Byte by byte, 0f ^ ff = f0, 0f ^ 00 = 0f
  // and 0f ^ f0 = ff.
  p24->xorRect(Rect(0, 0, 9, 9), 0xff00f0);
  EXPECT_EQ(p24->getPixel(Point(0, 0)), 0xf00fffu);
  EXPECT_EQ(p24->getPixel(Point(1, 0)), 0xff00f0u);

  std::unique_ptr<ManagedPixelBuffer> g(cleared(PixelFormat::rgb888(), 2, 3));
  // Three rows make two steps, so the first and last rows get the exact end colours and the middle
  // one gets 255 / 2 rounded up to 128, or 0x80.
  g->fillGradient(g->getRect(), Colour(0, 0, 0), Colour(255, 255, 255));
  EXPECT_EQ(g->getPixel(Point(1, 0)), 0x000000u);
  EXPECT_EQ(g->getPixel(Point(1, 1)), 0x808080u);
  EXPECT_EQ(g->getPixel(Point(0, 2)), 0xffffffu);

  // Falling values round half away from zero; rows outside the buffer still
  // count towards the shading.
  std::unique_ptr<ManagedPixelBuffer> f(cleared(PixelFormat::rgb888(), 1, 2));
  // The rectangle has four rows, hence three steps, and starts one row above the buffer. Buffer
  // row 0 is therefore one step into the gradient.
  f->fillGradient(Rect(0, -1, 1, 3), Colour(200, 0, 0), Colour(100, 0, 0));
  EXPECT_EQ(f->getPixel(Point(0, 0)), 0xa70000u);  // 200 + (-100 * 1 - 1) / 3 = 167
  EXPECT_EQ(f->getPixel(Point(0, 1)), 0x850000u);  // 200 + (-100 * 2 - 1) / 3 = 133
}

TEST(PixelOpTest, PerPixelOperations)
{
  // Over takes source components as already multiplied by alpha: a transparent 10 is simply added
  // to 100, and at alpha 128 the result is 50 + 200 * 127 / 255, about 150. The other operations
  // ignore the old destination, and unpremultiplying with alpha 0 gives all zeros instead of
  // dividing by zero.
  struct Case {
    const char* name;
    PixelOp op;
    Colour src, dst, expected;
  } cases[] = {
      {"over, transparent source", pixelOpOver, {10, 20, 30, 0}, {100, 100, 100, 255}, {110, 120, 130, 255}},
      {"over, opaque source", pixelOpOver, {10, 20, 30, 255}, {100, 100, 100, 255}, {10, 20, 30, 255}},
      {"over, half", pixelOpOver, {50, 50, 50, 128}, {200, 200, 200, 0}, {150, 150, 150, 128}},
      {"unpremultiply", pixelOpUnpremultiply, {64, 64, 64, 128}, {1, 2, 3, 4}, {128, 128, 128, 128}},
      {"unpremultiply, alpha 0", pixelOpUnpremultiply, {64, 64, 64, 0}, {1, 2, 3, 4}, {0, 0, 0, 0}},
      {"premultiply", pixelOpPremultiply, {255, 128, 0, 128}, {1, 2, 3, 4}, {128, 64, 0, 128}},
      {"luminance, white", pixelOpLuminance, {255, 255, 255, 77}, {1, 2, 3, 4}, {255, 255, 255, 77}},
      {"luminance, green", pixelOpLuminance, {0, 255, 0, 9}, {1, 2, 3, 4}, {150, 150, 150, 9}},
      {"copy", pixelOpCopy, {1, 2, 3, 4}, {9, 9, 9, 9}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // Works on a copy because the operation writes its result over the destination colour.
    Colour d = c.dst;
    c.op(c.src, d);
    EXPECT_EQ(d, c.expected) << c.name << ": " << d.r << "," << d.g << "," << d.b << "," << d.a;
  }
}

TEST(PixelOpTest, CombiningMapsAndClipsBothBuffers)
{
  ManagedPixelBuffer src(PixelFormat::rgb888(), Rect(10, 10, 14, 14), nullptr);
  // Source pixels carry x in the red byte and y in the blue one, so 12,12 holds 0x0c000c.
  for (int y = 10; y < 14; y++)
    for (int x = 10; x < 14; x++)
      src.setPixel(Point(x, y), 0x010000 * x + y);
  std::unique_ptr<ManagedPixelBuffer> dst(cleared(PixelFormat::rgb888(), 4, 4));
  // srcPos 12,12 lands on 1,1; the source ends two pixels later.
  src.combineRect(Point(12, 12), dst.get(), Rect(1, 1, 9, 9), pixelOpCopy);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      // Destination 1 corresponds to source 12, hence the offset of 11. The source ends before 14,
      // so only columns and rows 1 and 2 are written.
      uint32_t expected = (x >= 1 && x < 3 && y >= 1 && y < 3) ? 0x010000u * (x + 11) + (y + 11) : 0;
      EXPECT_EQ(dst->getPixel(Point(x, y)), expected) << x << "," << y;
    }

  // Over from a source without alpha is a copy, whatever was there.
  std::unique_ptr<ManagedPixelBuffer> d2(cleared(PixelFormat::argb8888(), 1, 1));
  d2->setPixel(Point(0, 0), 0x80ffffff);
  ManagedPixelBuffer s2(PixelFormat::rgb565(), Point(1, 1), nullptr);
  s2.setPixel(Point(0, 0), 0xf800);
  s2.combineRect(Point(0, 0), d2.get(), d2->getRect(), pixelOpOver);
  EXPECT_EQ(d2->getPixel(Point(0, 0)), 0xffff0000u);

  // Premultiplying in place and back.
  std::unique_ptr<ManagedPixelBuffer> p(cleared(PixelFormat::argb8888(), 1, 1));
  p->setPixel(Point(0, 0), 0x80ff8000);
  // Alpha is 128: 255 * 128 / 255 = 128 and 128 * 128 / 255 rounds to 64. Going back, 64 * 255 /
  // 128 = 127.5 rounds up to 128, so these values return exactly; small alphas lose precision and
  // would not.
  p->applyInPlace(p->getRect(), pixelOpPremultiply);
  EXPECT_EQ(p->getPixel(Point(0, 0)), 0x80804000u);
  p->applyInPlace(p->getRect(), pixelOpUnpremultiply);
  EXPECT_EQ(p->getPixel(Point(0, 0)), 0x80ff8000u);
}

// Converting copies take per-component tables for true-colour pairs and the
// general per-pixel path otherwise; both must give exactly what the format
// conversions give pixel by pixel.
TEST(PixelOpTest, ConvertingCopiesFollowTheFormatConversions)
{
  rfbtest::TestColourMap cm;
  static const PixelFormat rgb30(32, 30, false, true, 1023, 1023, 1023, 20, 10, 0);  // beyond the tables
  static const PixelFormat rgb24BE(24, 24, true, true, 255, 255, 255, 16, 8, 0);
  static const PixelFormat bgr233;
  const PixelFormat* formats[] = {
      &PixelFormat::rgb888(), &PixelFormat::bgr888(), &PixelFormat::rgb565(), &PixelFormat::rgb555(),
      &PixelFormat::rgb222(), &PixelFormat::rgb111(), &PixelFormat::argb8888(), &PixelFormat::rgbBE32(),
      &rgb565BE,              &argb4444,              &rgb24,                   &rgb24BE,
      &rgb30,                 &PixelFormat::pal8(),   &bgr233};
  // The standard fixes the output of mt19937 for a given seed, so the sampled pixels are the same
  // on every platform.
  std::mt19937 rng(11);
  for (const PixelFormat* s : formats) {
    // Every value of an 8-bit source, a sample of the wider ones; the width
    // leaves a remainder after blocks of sixteen and of eight pixels.
    int n = s->bpp == 8 ? 256 : 4096 + 8 + 3;
    // The wide sources have 4107 pixels: 256 blocks of sixteen, one of eight and three single
    // ones.
    ManagedPixelBuffer src(*s, Point(n, 1), &cm);
    for (int i = 0; i < n; i++)
      src.setPixel(Point(i, 0), s->bpp == 8 ? i : rng());
    for (const PixelFormat* d : formats) {
      ManagedPixelBuffer dst(*d, Point(n, 1), &cm);
      // Pixels that the copy fails to write keep this pattern; with zeroed memory they could pass
      // for black.
      memset(dst.data, 0x5a, dst.sizeBytes());
      src.combineRect(Point(0, 0), &dst, dst.getRect(), pixelOpCopy);
      for (int i = 0; i < n; i++) {
        // Read back instead of remembered, because storing cuts the random value to the width of
        // the pixel.
        uint32_t v = src.getPixel(Point(i, 0));
        Colour c;
        s->rgbFromPixel(v, c, &cm);
        // Equal formats are copied as they are, unused bits included.
        uint32_t expected = s->equal(*d) ? v : d->pixelFromRgb(c, &cm);
        // pixelFromRgb() can return more bits than the buffer stores, such as an index above 0xff
        // for pal8, so the expected value is cut to the pixel width as well.
        if (d->bpp == 8)
          expected &= 0xff;
        else if (d->bpp == 16)
          expected &= 0xffff;
        else if (d->bpp == 24)
          expected &= 0xffffff;
        // Stops the whole test at the first mismatch, since one broken pair could otherwise report
        // thousands of pixels.
        ASSERT_EQ(dst.getPixel(Point(i, 0)), expected)
            << "pixel " << std::hex << v << " from bpp " << std::dec << int(s->bpp) << " depth " << int(s->depth)
            << " to bpp " << int(d->bpp) << " depth " << int(d->depth);
      }
    }
  }
}

TEST(PixelOpTest, MirrorAndRotate)
{
  // 3 wide, 2 high: 1 2 3 / 4 5 6.
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  uint8_t out[6] = {};
  // Without turning, each row is reversed by itself and the order of the rows stays.
  mirrorOrRotate(src, out, 3, 2, 1, 0, 0, false);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  // Turning: the destination is `width` wide and `height` high, the source
  // `height` wide and `width` high (2 x 3: 1 2 / 3 4 / 5 6).
  mirrorOrRotate(src, out, 3, 2, 1, 0, 0, true);
  // A quarter turn clockwise: the first destination row is the first source column read from the
  // bottom up, 5, 3, 1.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{5, 3, 1, 6, 4, 2}));
  // With two bytes per pixel, whole pixels change places and their bytes stay in order, so 0x0304
  // comes first and not 0x0403.
  const uint16_t wide[4] = {0x0102, 0x0304, 0x0506, 0x0708};
  uint16_t wout[4] = {};
  mirrorOrRotate(reinterpret_cast<const uint8_t*>(wide), reinterpret_cast<uint8_t*>(wout), 2, 2, 2, 0, 0, false);
  EXPECT_EQ(wout[0], 0x0304);
  EXPECT_EQ(wout[3], 0x0506);
  uint8_t untouched[4] = {9, 9, 9, 9};
  // Five bytes per pixel is not a supported size, so the call returns without writing to the
  // destination.
  mirrorOrRotate(src, untouched, 1, 1, 5, 0, 0, false);
  EXPECT_EQ(untouched[0], 9);
}

}  // namespace
