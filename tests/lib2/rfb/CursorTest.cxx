/*
 * Checks cursor images of two kinds, one with a bit mask for visibility and one with alpha, in how
 * they draw, crop, convert, compare and grow an outline. Cursor coordinates are relative to the
 * hotspot, which lies at (0, 0), so rectangles often start at negative positions. Most mask tests
 * start from blankMaskCursor and then switch single pixels on with setVisible, which writes the
 * mask bits directly. The dot and empty cursors are shared built-in objects, so a change made to
 * one is seen by later users.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "lib2/rfb/CursorWithAlpha.h"
#include "lib2/rfb/CursorWithMask.h"

using rfb::Colour;
using rfb::CursorWithAlpha;
using rfb::CursorWithMask;
using rfb::ManagedPixelBuffer;

namespace {

// Mask rows are maskStride() bytes long, with the leftmost pixel in the top bit. In a cursor
// starting at x = 0, x = 9 falls in byte 1 of its row, bit 0x80 >> 1 = 0x40. The point must lie
// inside the cursor's rectangle, as nothing checks it.
void setVisible(CursorWithMask& c, int x, int y, bool on)
{
  int col = x - c.getRect().tl.x, row = y - c.getRect().tl.y;
  uint8_t& byte = c.mask[row * c.maskStride() + col / 8];
  uint8_t bit = static_cast<uint8_t>(0x80 >> (col % 8));
  byte = on ? (byte | bit) : (byte & ~bit);
}

// A mask cursor over r in pf, all pixels 0 and invisible.
std::unique_ptr<CursorWithMask> blankMaskCursor(const PixelFormat& pf, const Rect& r)
{
  std::unique_ptr<CursorWithMask> c(new CursorWithMask(pf, nullptr));
  // Must come before the memsets: a new cursor has no mask yet, and it is the rectangle that fixes
  // the sizes of both buffers.
  c->setRect(r);
  memset(c->pixels.data, 0, c->pixels.sizeBytes());
  memset(c->mask, 0, c->maskBytes());
  return c;
}

// The format in which an alpha cursor asked for rgbBE32 really stores its pixels. The change is
// made to a local copy, so the built-in format stays as it is.
PixelFormat littleEndianBE32()
{
  PixelFormat pf = PixelFormat::rgbBE32();
  pf.makeLittleEndian();
  return pf;
}

TEST(CursorTest, DotCursorDrawnOnTrueColour)
{
  CursorWithMask* dot = CursorWithMask::dotCursor();
  EXPECT_TRUE(dot->getRect().equals(Rect(-2, -2, 3, 3)));
  EXPECT_TRUE(dot->pixels.getPF().equal(PixelFormat::rgb111()));
  // Five visible columns are the top five bits, 0xf8, in each of the five one-byte rows.
  EXPECT_EQ(std::vector<uint8_t>(dot->mask, dot->mask + 5), std::vector<uint8_t>(5, 0xf8));
  EXPECT_EQ(CursorWithMask::dotCursor(), dot);

  for (const PixelFormat* pf : {&PixelFormat::rgb888(), &PixelFormat::rgb565()}) {
    ManagedPixelBuffer fb(*pf, Point(20, 20), nullptr);
    // The background fits in 16 bits, so the same value can be expected back at both depths.
    fb.fillRect(fb.getRect(), 0x1234);
    dot->drawOnto(&fb, Point(10, 10));
    uint32_t white = pf->pixelFromRgb(Colour(255, 255, 255), nullptr);
    for (int y = 0; y < 20; y++) {
      for (int x = 0; x < 20; x++) {
        uint32_t expected = 0x1234;
        // Drawn at (10, 10), the rectangle from -2 to 2 covers 8 to 12 on both axes: a white frame
        // one pixel wide around a black 3 by 3 centre.
        if (x >= 8 && x <= 12 && y >= 8 && y <= 12)
          expected = (x == 8 || x == 12 || y == 8 || y == 12) ? white : 0;
        ASSERT_EQ(fb.getPixel(Point(x, y)), expected) << x << "," << y << " at " << int(pf->bpp) << " bpp";
      }
    }
  }
  // Drawing converted it through a temporary: the built-in is unchanged.
  EXPECT_TRUE(dot->pixels.getPF().equal(PixelFormat::rgb111()));
  EXPECT_EQ(dot->pixels.data[0], 7);
}

TEST(CursorTest, EmptyCursorDrawsNothingAndIsResetOnEveryCall)
{
  CursorWithMask* empty = CursorWithMask::emptyCursor();
  EXPECT_TRUE(empty->getRect().equals(Rect(0, 0, 1, 1)));
  // Spoils the shared object on purpose. The next emptyCursor() call has to clear it again, or the
  // draw below would leave a visible pixel at (1, 1).
  empty->mask[0] = 0x80;
  empty->pixels.data[0] = 7;
  empty = CursorWithMask::emptyCursor();
  ManagedPixelBuffer fb(PixelFormat::rgb888(), Point(4, 4), nullptr);
  fb.fillRect(fb.getRect(), 0x55);
  empty->drawOnto(&fb, Point(1, 1));
  EXPECT_EQ(fb.getPixel(Point(1, 1)), 0x55u);
  EXPECT_EQ(empty->mask[0], 0);
}

TEST(CursorTest, TwoColourBitmap)
{
  std::unique_ptr<CursorWithMask> c = blankMaskCursor(PixelFormat::rgb888(), Rect(0, 0, 10, 2));
  for (int x = 0; x < 10; x++) {
    c->pixels.setPixel(Point(x, 0), x % 2 ? 9 : 5);
    setVisible(*c, x, 0, true);
  }
  c->pixels.setPixel(Point(3, 1), 7);  // invisible: ignored
  // The odd alpha value is there to show that only red, green and blue are filled in.
  Colour a(0, 0, 0, 77), b(0, 0, 0, 77);
  std::unique_ptr<uint8_t[]> bitmap(c->getTwoColourBitmap(&a, &b));
  ASSERT_TRUE(bitmap);
  // A set bit selects the second colour found. Odd columns hold 9, giving 01010101 = 0x55 for the
  // first eight; column 8 holds 5 and column 9 holds 9, giving 0x40. Invisible pixels leave their
  // bits clear.
  EXPECT_EQ(bitmap[0], 0x55);
  EXPECT_EQ(bitmap[1], 0x40);
  EXPECT_EQ(bitmap[2], 0);
  EXPECT_EQ(bitmap[3], 0);
  EXPECT_EQ(a, Colour(0, 0, 5, 77));  // alpha left as it was
  EXPECT_EQ(b, Colour(0, 0, 9, 77));

  // Once the 7 is visible there are three colours, which two can't represent, so no bitmap is
  // returned.
  setVisible(*c, 3, 1, true);
  EXPECT_EQ(c->getTwoColourBitmap(&a, &b), nullptr);

  CursorWithAlpha alpha(PixelFormat::argb8888(), Rect(0, 0, 1, 1));
  EXPECT_EQ(alpha.getTwoColourBitmap(&a, &b), nullptr);
}

TEST(CursorTest, CropToVisibleKeepsTheHotspotCorner)
{
  // The crop keeps the hotspot as a corner point, not as a pixel. In the second case the pixel at
  // column 5, row 5 of the image and the hotspot at (9, 3) span columns 5 to 8 and rows 3 to 5,
  // which relative to the hotspot is (-4, 0) to (0, 3).
  struct Case {
    Point hotspot;
    Rect expected;
    Point visibleAt;
  } cases[] = {
      {Point(0, 0), Rect(0, 0, 6, 6), Point(5, 5)},
      {Point(12, 3), Rect(-4, 0, 0, 3), Point(-4, 2)},  // hotspot first clamped to 9,3
  };
  for (const Case& c : cases) {
    std::unique_ptr<CursorWithMask> m =
        blankMaskCursor(PixelFormat::rgb888(), Rect(-c.hotspot.x, -c.hotspot.y, 10 - c.hotspot.x, 10 - c.hotspot.y));
    Point at(5 - c.hotspot.x, 5 - c.hotspot.y);
    m->pixels.setPixel(at, 0xabcdef);
    setVisible(*m, at.x, at.y, true);
    m->cropToVisible();
    EXPECT_TRUE(m->getRect().equals(c.expected)) << m->getRect().tl.x << "," << m->getRect().tl.y << " "
                                                 << m->getRect().br.x << "," << m->getRect().br.y;
    EXPECT_EQ(m->pixels.getPixel(c.visibleAt), 0xabcdefu);
    EXPECT_TRUE(m->isVisible(c.visibleAt.x, c.visibleAt.y));
    // Counting over the whole result shows that the mask moved along with the pixels and left no
    // stray bits behind.
    int visible = 0;
    for (int y = c.expected.tl.y; y < c.expected.br.y; y++)
      for (int x = c.expected.tl.x; x < c.expected.br.x; x++)
        visible += m->isVisible(x, y);
    EXPECT_EQ(visible, 1);

    CursorWithAlpha a(PixelFormat::argb8888(),
                      Rect(-c.hotspot.x, -c.hotspot.y, 10 - c.hotspot.x, 10 - c.hotspot.y));
    a.pixels.fillRect(a.getRect(), 0);
    // Alpha 1 is the faintest visible pixel, so the crop has to keep anything that isn't fully
    // transparent.
    a.pixels.setPixel(at, 0x01000000);
    a.cropToVisible();
    EXPECT_TRUE(a.getRect().equals(c.expected));
    EXPECT_EQ(a.pixels.getPixel(c.visibleAt), 0x01000000u);
  }
  // Nothing to crop: the cursor stays as it is.
  std::unique_ptr<CursorWithMask> full = blankMaskCursor(PixelFormat::rgb888(), Rect(0, 0, 2, 2));
  // 0xc0 sets both columns in each of the two rows.
  memset(full->mask, 0xc0, 2);
  full->cropToVisible();
  EXPECT_TRUE(full->getRect().equals(Rect(0, 0, 2, 2)));
}

TEST(CursorTest, AlphaThresholdDecidesTheMask)
{
  for (int alpha : {128, 129}) {
    CursorWithAlpha a(PixelFormat::argb8888(), Rect(-1, -1, 9, 2));
    // The cast to unsigned matters, as 128 << 24 doesn't fit in an int. Dividing the alpha out
    // again gives 64 * 255 / 128 = 127.5, stored as 0x80, and 64 * 255 / 129, about 126.5, stored
    // as 0x7f.
    a.pixels.fillRect(a.getRect(), static_cast<uint32_t>(alpha) << 24 | 0x404040);
    CursorWithMask m(PixelFormat::rgb888(), nullptr);
    a.toMaskCursor(&m);
    EXPECT_TRUE(m.getRect().equals(a.getRect()));
    uint8_t expected = alpha > 128 ? 0xff : 0x00;
    // Ten columns need two bytes a row. In the odd bytes the lower seven bits are forced on both
    // sides, so that padding can't affect the result and just column 8 is compared there.
    for (int i = 0; i < m.maskBytes(); i++)
      EXPECT_EQ(m.mask[i] | (i % 2 ? 0x7f : 0), expected | (i % 2 ? 0x7f : 0)) << alpha << " byte " << i;
    // Un-premultiplied: 0x40 at alpha 128 or 129 is about 0x80.
    EXPECT_EQ(m.pixels.getPixel(Point(0, 0)), alpha == 128 ? 0x808080u : 0x7f7f7fu);
  }
}

TEST(CursorTest, MaskToAlphaAndBack)
{
  std::unique_ptr<CursorWithMask> m = blankMaskCursor(PixelFormat::rgb111(), Rect(-1, -2, 4, 1));
  m->pixels.setPixel(Point(0, 0), 5);
  setVisible(*m, 0, 0, true);
  m->pixels.setPixel(Point(2, -1), 7);
  setVisible(*m, 2, -1, true);
  // The colour of an invisible pixel must not leak through: it becomes 0, fully transparent, in
  // the alpha cursor.
  m->pixels.setPixel(Point(3, 0), 3);  // invisible

  PixelFormat le = littleEndianBE32();
  CursorWithAlpha a(le, Rect(0, 0, 0, 0));
  m->toAlphaCursor(&a);
  EXPECT_TRUE(a.getRect().equals(m->getRect()));
  EXPECT_EQ(a.pixels.getPixel(Point(0, 0)), 0xffff00ffu);  // magenta: r, g, b, a from the low byte up
  EXPECT_EQ(a.pixels.getPixel(Point(2, -1)), 0xffffffffu);
  EXPECT_EQ(a.pixels.getPixel(Point(3, 0)), 0u);
  EXPECT_EQ(a.pixels.getPixel(Point(-1, -2)), 0u);

  CursorWithMask back(PixelFormat::rgb111(), nullptr);
  a.toMaskCursor(&back);
  // The colour 3 at (3, 0) was lost on the way, yet the cursors are equal, because invisible
  // pixels aren't compared.
  EXPECT_TRUE(back.equals(m.get()));

  // A conversion between mask cursors keeps the mask and converts pixels.
  CursorWithMask wide(PixelFormat::rgb565(), nullptr);
  m->toMaskCursor(&wide);
  EXPECT_EQ(memcmp(wide.mask, m->mask, m->maskBytes()), 0);
  // Magenta in 5-6-5 bits: red 31 << 11 is 0xf800 and blue 31 is 0x1f.
  EXPECT_EQ(wide.pixels.getPixel(Point(0, 0)), 0xf81fu);
}

TEST(CursorTest, ClonesAndEquality)
{
  std::unique_ptr<CursorWithMask> m = blankMaskCursor(PixelFormat::rgb888(), Rect(-1, -1, 2, 2));
  m->pixels.setPixel(Point(0, 0), 1);
  setVisible(*m, 0, 0, true);
  std::unique_ptr<rfb::Cursor> clone(m->clone());
  EXPECT_TRUE(clone->equals(m.get()));
  EXPECT_TRUE(m->equals(clone.get()));
  CursorWithMask* mc = static_cast<CursorWithMask*>(clone.get());
  // Also shows that the clone has pixels of its own, as the later change to (0, 0) makes it differ
  // from the original.
  mc->pixels.setPixel(Point(1, 1), 99);  // invisible
  EXPECT_TRUE(clone->equals(m.get()));
  mc->pixels.setPixel(Point(0, 0), 2);
  EXPECT_FALSE(clone->equals(m.get()));
  EXPECT_FALSE(m->equals(nullptr));

  CursorWithAlpha a(PixelFormat::argb8888(), Rect(-1, -1, 2, 2));
  a.pixels.fillRect(a.getRect(), 0x80402010);
  std::unique_ptr<rfb::Cursor> ac(a.clone());
  EXPECT_TRUE(ac->equals(&a));
  EXPECT_EQ(static_cast<CursorWithAlpha*>(ac.get())->alphaThreshold, 128);
  static_cast<CursorWithAlpha*>(ac.get())->pixels.setPixel(Point(1, 1), 0);
  EXPECT_FALSE(ac->equals(&a));
  // Cursors of different kinds are unequal whichever side is asked.
  EXPECT_FALSE(a.equals(m.get()));
  EXPECT_FALSE(m->equals(&a));
}

TEST(CursorTest, AlphaCursorsDrawOver)
{
  CursorWithAlpha a(PixelFormat::argb8888(), Rect(-1, -1, 1, 1));
  a.pixels.fillRect(a.getRect(), 0x80400000);  // half-transparent red, premultiplied
  a.pixels.setPixel(Point(0, 0), 0);           // fully transparent
  ManagedPixelBuffer fb(PixelFormat::rgb888(), Point(4, 4), nullptr);
  fb.fillRect(fb.getRect(), 0x0000ff);
  a.drawOnto(&fb, Point(2, 2));
  // The background is scaled by 255 - 128 = 127, so blue 255 becomes 0x7f, and the premultiplied
  // red 0x40 is added unchanged.
  EXPECT_EQ(fb.getPixel(Point(1, 1)), 0x40007fu);
  EXPECT_EQ(fb.getPixel(Point(2, 2)), 0x0000ffu);
  EXPECT_EQ(fb.getPixel(Point(3, 3)), 0x0000ffu);

  // A cursor in a big-endian format is kept little-endian.
  CursorWithAlpha be(PixelFormat::rgbBE32(), Rect(0, 0, 1, 1));
  EXPECT_FALSE(be.pixels.getPF().bigEndian);
  EXPECT_TRUE(be.pixels.getPF().equal(littleEndianBE32()));
}

TEST(CursorTest, OutlineGrowsTheVisibleArea)
{
  std::unique_ptr<CursorWithMask> m = blankMaskCursor(PixelFormat::rgb888(), Rect(-2, -2, 3, 3));
  m->pixels.setPixel(Point(0, 0), 0x111111);
  setVisible(*m, 0, 0, true);
  m->pixels.setPixel(Point(2, 2), 0x222222);
  setVisible(*m, 2, 2, true);  // on the edge: outlined only inwards
  uint32_t outline = 0xffffff;
  m->addOutline(&outline);
  EXPECT_TRUE(m->getRect().equals(Rect(-2, -2, 3, 3)));
  // '+' is an original pixel, '#' an outline pixel and '.' an invisible one. Just the four direct
  // neighbours are outlined, not the diagonals, and the rectangle doesn't grow to make room.
  const char* expected[5] = {".....", "..#..", ".#+#.", "..#.#", "...#+"};
  for (int y = -2; y < 3; y++) {
    for (int x = -2; x < 3; x++) {
      char e = expected[y + 2][x + 2];
      EXPECT_EQ(m->isVisible(x, y), e != '.') << x << "," << y;
      if (e == '#') {
        EXPECT_EQ(m->pixels.getPixel(Point(x, y)), outline) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(m->pixels.getPixel(Point(0, 0)), 0x111111u);
  EXPECT_EQ(m->pixels.getPixel(Point(2, 2)), 0x222222u);
}

TEST(CursorTest, SetRectReplacesTheMaskOnlyToGrow)
{
  CursorWithMask m(PixelFormat::rgb888(), nullptr);
  EXPECT_EQ(m.mask, nullptr);
  // 16 columns take 2 bytes a row, so four rows need 8 bytes.
  m.setRect(Rect(0, 0, 16, 4));
  uint8_t* first = m.mask;
  ASSERT_NE(first, nullptr);
  m.setRect(Rect(-3, -3, 5, 5));  // 8 bytes: fits in the 8 there are
  EXPECT_EQ(m.mask, first);
  EXPECT_TRUE(m.getRect().equals(Rect(-3, -3, 5, 5)));
  m.setRect(Rect(0, 0, 17, 4));
  // 17 columns take 3 bytes a row, 12 in all, so a larger mask is needed. Its address isn't
  // compared with the first, since an allocator may hand out the same one again.
  EXPECT_NE(m.mask, nullptr);
  EXPECT_EQ(m.maskBytes(), 12);
}

}  // namespace
