/*
 * Checks how a pixel layout is sent, printed, parsed, compared and rearranged, and how its pixels
 * convert to and from 8-bit colours. wire() and fromWire() pass a format through memory streams,
 * printed() gives its text, and sameFields() compares results member by member where equal() would
 * be too lenient. Conversion is tested first with tables of worked values, then by round trips
 * through narrow formats, and last against pixman. Tests that alter a format work on a copy,
 * because the named formats are shared between tests.
 */
#include "lib2/rfb/PixelFormat.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/rfb/ColourMap.h"
#include "tests/lib2/rfb/support/PixmanConvert.h"
#include "tests/lib2/rfb/support/TestColourMap.h"

namespace {

std::vector<uint8_t> wire(const PixelFormat& pf)
{
  rdr::MemOutStream os;
  pf.write(os);
  return std::vector<uint8_t>(os.data(), os.data() + os.length());
}

PixelFormat fromWire(const std::vector<uint8_t>& bytes)
{
  rdr::MemInStream is(bytes.data(), static_cast<int>(bytes.size()));
  PixelFormat pf;
  pf.read(is);
  return pf;
}

std::string printed(const PixelFormat& pf)
{
  // print() appends, so the buffer must start out as an empty string.
  char buf[PixelFormat::printSize] = "";
  pf.print(buf);
  return buf;
}

// Every field, so that a test sees differences that equal() ignores.
bool sameFields(const PixelFormat& a, const PixelFormat& b)
{
  return a.bpp == b.bpp && a.depth == b.depth && a.bigEndian == b.bigEndian && a.trueColour == b.trueColour &&
         a.redMax == b.redMax && a.greenMax == b.greenMax && a.blueMax == b.blueMax && a.alphaMax == b.alphaMax &&
         a.redShift == b.redShift && a.greenShift == b.greenShift && a.blueShift == b.blueShift &&
         a.alphaShift == b.alphaShift;
}

using rfbtest::TestColourMap;

// The last two arguments are the alpha shift and then the alpha maximum, the reverse of the order
// used for the colours, where the maxima come first.
const PixelFormat argb4444(16, 16, false, true, 15, 15, 15, 8, 4, 0, 12, 15);
const PixelFormat rgb565BE(16, 16, true, true, 31, 63, 31, 11, 5, 0);
const PixelFormat rgb24(24, 24, false, true, 255, 255, 255, 16, 8, 0);
const PixelFormat rgb24BE(24, 24, true, true, 255, 255, 255, 16, 8, 0);
const PixelFormat pal16BE(16, 16, true, false, 0, 0, 0, 0, 0, 0);

TEST(PixelFormatTest, WireFormOfTheDefaultAndWellKnownFormats)
{
  // Sixteen bytes: bpp, depth, the big-endian and true-colour flags, three 16-bit maxima with the
  // high byte first, three shifts, the alpha shift and a 16-bit alpha maximum. The default has
  // maxima 7, 7, 3 and shifts 0, 3, 6.
  EXPECT_EQ(wire(PixelFormat()), (std::vector<uint8_t>{0x08, 0x08, 0x00, 0x01, 0x00, 0x07, 0x00, 0x07, 0x00, 0x03,
                                                       0x00, 0x03, 0x06, 0x00, 0x00, 0x00}));
  EXPECT_EQ(wire(PixelFormat::rgbBE32()), (std::vector<uint8_t>{0x20, 0x20, 0x01, 0x01, 0x00, 0xff, 0x00, 0xff,
                                                                0x00, 0xff, 0x18, 0x10, 0x08, 0x00, 0x00, 0xff}));
  const PixelFormat* all[] = {&PixelFormat::rgb888(),   &PixelFormat::bgr888(),      &PixelFormat::rgb565(),
                              &PixelFormat::rgb555(),   &PixelFormat::rgb222(),      &PixelFormat::rgb111(),
                              &PixelFormat::pal8(),     &PixelFormat::argb8888(),    &PixelFormat::argb8888Alt(),
                              &PixelFormat::rgbBE32(),  &argb4444,                   &rgb24BE};
  // A format with alpha survives the trip only because its bits fill the depth: argb4444 has 4 + 4
  // + 4 + 4 = 16.
  for (const PixelFormat* pf : all) {
    SCOPED_TRACE(printed(*pf));
    EXPECT_TRUE(sameFields(fromWire(wire(*pf)), *pf));
  }
}

TEST(PixelFormatTest, ReaderBelievesAlphaOnlyWhenTheBitsAddUpToTheDepth)
{
  // Three 8-bit colours and 8 bits of alpha make 32. With depth 32 the alpha fields are kept; with
  // depth 24 the colours alone account for the depth, so both alpha fields become zero.
  struct Case {
    std::vector<uint8_t> bytes;
    PixelFormat expected;
  } cases[] = {
      {{0x20, 0x18, 0x00, 0x01, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00},
       PixelFormat::rgb888()},
      {{0x20, 0x20, 0x00, 0x01, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x10, 0x08, 0x00, 0x18, 0x00, 0xff},
       PixelFormat::argb8888()},
      // Arbitrary padding with depth 24: alpha dropped.
      {{0x20, 0x18, 0x00, 0x01, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x10, 0x08, 0x00, 0x18, 0x00, 0xff},
       PixelFormat::rgb888()},
      // The bits fit without alpha: a stray alpha shift is cleared.
      {{0x20, 0x18, 0x00, 0x01, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x10, 0x08, 0x00, 0x18, 0x00, 0x00},
       PixelFormat::rgb888()},
      // Any non-zero flag byte is true.
      {{0x20, 0x20, 0x02, 0x07, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x18, 0x10, 0x08, 0x00, 0x00, 0xff},
       PixelFormat::rgbBE32()},
  };
  for (const Case& c : cases) {
    PixelFormat pf = fromWire(c.bytes);
    SCOPED_TRACE(printed(pf));
    EXPECT_TRUE(sameFields(pf, c.expected));
  }
  // Flags that arrived as 2 and 7 are stored as plain booleans, so writing the format again sends
  // 1 for both.
  std::vector<uint8_t> again = wire(fromWire(cases[4].bytes));
  EXPECT_EQ(again[2], 1);
  EXPECT_EQ(again[3], 1);
}

TEST(PixelFormatTest, ReadingAShortStreamFails)
{
  std::vector<uint8_t> bytes = wire(PixelFormat::rgb565());
  // One byte less than the sixteen a format takes, so the read runs out in its last field.
  rdr::MemInStream is(bytes.data(), 15);
  PixelFormat pf;
  EXPECT_THROW(pf.read(is), plat::Exception);
}

TEST(PixelFormatTest, PrintForms)
{
  // The short names give the bits per component from the top of the pixel down. Formats with alpha
  // get the long form with maxima and shifts, and 8 bpp formats leave out the byte order, which
  // has no meaning for a single byte.
  struct Case {
    const PixelFormat* pf;
    const char* text;
  } cases[] = {
      {&PixelFormat::rgb888(), "depth 24 (32 bpp) little-endian rgb888"},
      {&PixelFormat::bgr888(), "depth 24 (32 bpp) little-endian bgr888"},
      {&PixelFormat::rgb565(), "depth 16 (16 bpp) little-endian rgb565"},
      {&PixelFormat::rgb555(), "depth 15 (16 bpp) little-endian rgb555"},
      {&PixelFormat::rgb222(), "depth 6 (8 bpp) rgb222"},
      {&PixelFormat::rgb111(), "depth 3 (8 bpp) rgb111"},
      {&PixelFormat::pal8(), "depth 8 (8 bpp) colour-map"},
      {&PixelFormat::argb8888(),
       "depth 32 (32 bpp) little-endian rgb max 255,255,255 shift 16,8,0 alpha max 255 shift 24"},
      {&PixelFormat::argb8888Alt(),
       "depth 32 (32 bpp) little-endian rgb max 255,255,255 shift 16,8,0 alpha max 255 shift 24"},
      {&PixelFormat::rgbBE32(), "depth 32 (32 bpp) big-endian rgb max 255,255,255 shift 24,16,8 alpha max 255 shift 0"},
      {&rgb565BE, "depth 16 (16 bpp) big-endian rgb565"},
  };
  EXPECT_EQ(printed(PixelFormat()), "depth 8 (8 bpp) bgr233");
  for (const Case& c : cases)
    EXPECT_EQ(printed(*c.pf), c.text);
  // The two formats print alike and compare equal but are separate objects, so an address tells
  // them apart where the contents cannot.
  EXPECT_NE(&PixelFormat::argb8888(), &PixelFormat::argb8888Alt());

  // Appends to what the buffer holds and never runs past 128 bytes.
  char buf[PixelFormat::printSize];
  memset(buf, 'x', sizeof(buf) - 1);
  // Puts the end of the existing text at 100, which leaves room for 27 more characters. The long
  // form does not fit, so it must be cut and the terminator placed in the last byte, which nothing
  // has set before.
  strcpy(buf + 100, "");
  PixelFormat::rgbBE32().print(buf);
  EXPECT_EQ(strlen(buf), sizeof(buf) - 1);
}

TEST(PixelFormatTest, ParseAndPrintAgree)
{
  struct Case {
    const char* text;
    const char* printedAs;
  } cases[] = {
      {"RGB565", "depth 16 (16 bpp) little-endian rgb565"},
      {"bgr233", "depth 8 (8 bpp) bgr233"},
      {"rgb888", "depth 24 (32 bpp) little-endian rgb888"},
      {"bgr555", "depth 15 (16 bpp) little-endian bgr555"},
      {"rgb111", "depth 3 (8 bpp) rgb111"},
      {"rgb999", "depth 27 (32 bpp) little-endian rgb999"},
  };
  for (const Case& c : cases) {
    // Starts from a big-endian format so that the expected "little-endian" shows that parse() sets
    // the byte order. Alpha is cleared because parse() keeps it, and the text would then take the
    // long form.
    PixelFormat pf = PixelFormat::rgbBE32();
    pf.alphaMax = 0;
    pf.alphaShift = 0;
    ASSERT_TRUE(pf.parse(c.text)) << c.text;
    EXPECT_EQ(printed(pf), c.printedAs);
  }
  PixelFormat pf;
  // The digits follow the letters: blue 2 bits, green 3, red 3, with the last one at shift 0. That
  // is the default format, so every field must match it.
  ASSERT_TRUE(pf.parse("bgr233"));
  EXPECT_TRUE(sameFields(pf, PixelFormat()));
  ASSERT_TRUE(pf.parse("RGB565"));
  EXPECT_TRUE(sameFields(pf, PixelFormat::rgb565()));

  // Alpha survives a parse; "pal" keeps the colour fields.
  PixelFormat withAlpha = PixelFormat::argb8888();
  ASSERT_TRUE(withAlpha.parse("rgb565"));
  EXPECT_EQ(withAlpha.alphaMax, 255);
  // Depth 4 still occupies a whole byte per pixel. The red maximum of 31 is left from the rgb565
  // parsed before.
  ASSERT_TRUE(withAlpha.parse("pal 4"));
  EXPECT_FALSE(withAlpha.trueColour);
  EXPECT_EQ(withAlpha.depth, 4);
  EXPECT_EQ(withAlpha.bpp, 8);
  EXPECT_EQ(withAlpha.redMax, 31);
}

TEST(PixelFormatTest, ParseRefusesBadTextsWithoutChangingTheFormat)
{
  // Covers palette depths outside 1 to 8 or missing, a component of zero bits, too many or too few
  // digits, and an unknown component order. A text can fail at its last character, so nothing may
  // be stored before all of it has been accepted.
  for (const char* text : {"pal0", "pal9", "pal", "palx", "rgb056", "rgb5650", "rgb56", "rgb", "xyz565", ""}) {
    PixelFormat pf = PixelFormat::rgb888();
    EXPECT_FALSE(pf.parse(text)) << text;
    EXPECT_TRUE(sameFields(pf, PixelFormat::rgb888())) << text;
  }
}

TEST(PixelFormatTest, Equality)
{
  PixelFormat a = PixelFormat::rgb222(), b = a;
  b.bigEndian = true;
  EXPECT_TRUE(a.equal(b));  // byte order means nothing at 8 bpp
  // At 16 bpp the byte order does change what a pixel value means, unlike at 8 bpp.
  PixelFormat c = rgb565BE, d = PixelFormat::rgb565();
  EXPECT_FALSE(c.equal(d));
  PixelFormat p1 = PixelFormat::pal8(), p2 = PixelFormat::pal8();
  p2.redMax = 99;
  p2.alphaMax = 3;
  p2.blueShift = 5;
  EXPECT_TRUE(p1.equal(p2));  // colour-map formats ignore the colour fields
  p2.depth = 7;
  EXPECT_FALSE(p1.equal(p2));
  EXPECT_TRUE(PixelFormat::argb8888().equal(PixelFormat::argb8888Alt()));
  // For a true-colour format with alpha, the position of the alpha field is part of the
  // comparison.
  PixelFormat e = PixelFormat::argb8888();
  e.alphaShift = 0;
  EXPECT_FALSE(e.equal(PixelFormat::argb8888()));
  EXPECT_FALSE(PixelFormat::rgb888().equal(PixelFormat::bgr888()));
}

TEST(PixelFormatTest, MakeLittleEndian)
{
  // A byte-wide field at shift s moves to 32 - 8 - s: red goes from 24 to 0, green from 16 to 8,
  // blue from 8 to 16 and alpha from 0 to 24.
  PixelFormat a = PixelFormat::rgbBE32();
  EXPECT_TRUE(a.makeLittleEndian());
  EXPECT_TRUE(sameFields(a, PixelFormat(32, 32, false, true, 255, 255, 255, 0, 8, 16, 24, 255)));

  // Green occupies bits 5 to 10 and so spans both bytes. After a swap it would be in two pieces,
  // which one shift and maximum cannot describe, so the call fails and leaves the format as it
  // was.
  PixelFormat b = rgb565BE;
  EXPECT_FALSE(b.makeLittleEndian());
  EXPECT_TRUE(sameFields(b, rgb565BE));

  // The same rule with three bytes: red goes from 16 to 24 - 8 - 16 = 0, blue from 0 to 16.
  PixelFormat c(24, 24, true, true, 255, 255, 255, 16, 8, 0);
  EXPECT_TRUE(c.makeLittleEndian());
  EXPECT_EQ(c.redShift, 0);
  EXPECT_EQ(c.blueShift, 16);

  // With a single byte there is nothing to swap, so only the flag is cleared.
  PixelFormat d = PixelFormat::rgb222();
  d.bigEndian = true;
  EXPECT_TRUE(d.makeLittleEndian());
  EXPECT_FALSE(d.bigEndian);
  EXPECT_EQ(d.redShift, 4);

  // Without alpha the alpha shift is left alone.
  PixelFormat e(32, 24, true, true, 255, 255, 255, 24, 16, 8, 0, 0);
  EXPECT_TRUE(e.makeLittleEndian());
  EXPECT_EQ(e.alphaShift, 0);
  EXPECT_EQ(e.redShift, 0);

  // The little-endian copy describes the same bytes.
  PixelFormat le = PixelFormat::rgbBE32();
  le.makeLittleEndian();
  rfb::Colour c1(1, 2, 3, 4), c2;
  // The big-endian format packs 1, 2, 3, 4 as 0x04030201. The converted one finds red in the low
  // byte and alpha in the high byte of that same value.
  le.rgbFromPixel(PixelFormat::rgbBE32().pixelFromRgb(c1, nullptr), c2, nullptr);
  EXPECT_EQ(c1, c2);
}

TEST(PixelFormatTest, AlignToBytes)
{
  // Each component moves to the bottom of a byte of its own. Only the positions and bpp change:
  // the components keep their 5, 6 and 5 bits, so the depth stays 16.
  PixelFormat a = PixelFormat::rgb565();
  a.alignToBytes();
  EXPECT_EQ(a.bpp, 32);
  EXPECT_EQ(a.redShift, 16);
  EXPECT_EQ(a.greenShift, 8);
  EXPECT_EQ(a.blueShift, 0);
  EXPECT_EQ(a.depth, 16);
  EXPECT_EQ(a.redMax, 31);

  PixelFormat b = PixelFormat::rgb888();
  b.alignToBytes();
  EXPECT_TRUE(sameFields(b, PixelFormat::rgb888()));

  PixelFormat c = PixelFormat::bgr888();
  c.alignToBytes();
  EXPECT_TRUE(sameFields(c, PixelFormat::bgr888()));

  PixelFormat d = PixelFormat::rgb111();  // shifts 2, 1, 0 -> 16, 8, 0
  d.alignToBytes();
  EXPECT_EQ(d.bpp, 16);
  EXPECT_EQ(d.greenShift, 8);
  EXPECT_EQ(d.redShift, 16);
}

TEST(PixelFormatTest, PixelToColourFollowsTheRoundingFormula)
{
  TestColourMap cm;
  // A field f with maximum m becomes (f * 255 + m / 2) / m in integer arithmetic, and a format
  // without alpha gives 255. Big-endian values are swapped first: 0x04030201 becomes 0x01020304,
  // with red in the top byte.
  struct Case {
    const PixelFormat* pf;
    uint32_t pixel;
    rfb::Colour expected;
  } cases[] = {
      {&PixelFormat::rgb565(), 0xffff, {255, 255, 255, 255}},
      {&PixelFormat::rgb565(), 0x0841, {8, 8, 8, 255}},   // (1*255+15)/31, (2*255+31)/63
      {&PixelFormat::rgb565(), 0xf800, {255, 0, 0, 255}},
      {&rgb565BE, 0x4108, {8, 8, 8, 255}},
      {&rgb565BE, 0x12344108, {8, 8, 8, 255}},           // bits above 16 dropped
      {&PixelFormat::rgb555(), 0x7fff, {255, 255, 255, 255}},
      {&PixelFormat::rgb555(), 0x0421, {8, 8, 8, 255}},  // (255+15)/31
      {&PixelFormat::rgb888(), 0x00112233, {0x11, 0x22, 0x33, 255}},
      {&PixelFormat::rgb888(), 0xff112233, {0x11, 0x22, 0x33, 255}},  // unused bits ignored
      {&PixelFormat::bgr888(), 0x00112233, {0x33, 0x22, 0x11, 255}},
      {&PixelFormat::argb8888(), 0x80112233, {0x11, 0x22, 0x33, 0x80}},
      {&PixelFormat::rgbBE32(), 0x04030201, {1, 2, 3, 4}},
      {&rgb24, 0x112233, {0x11, 0x22, 0x33, 255}},
      {&rgb24BE, 0x112233, {0x11, 0x22, 0x33, 255}},     // 24 bpp is never swapped
      {&PixelFormat::rgb222(), 0x24, {170, 85, 0, 255}},  // (2*255+1)/3, (255+1)/3
      {&PixelFormat::rgb111(), 0x05, {255, 0, 255, 255}},
      {nullptr, 0xc7, {255, 0, 255, 255}},                // default bgr233: red 7, blue 3
      {nullptr, 0x82, {73, 0, 170, 255}},                 // red 2: (510+3)/7, blue 2: (510+1)/3
      {&argb4444, 0x8f00, {255, 0, 0, 136}},              // alpha 8: (8*255+7)/15
      {&argb4444, 0x0000, {0, 0, 0, 0}},
      {&PixelFormat::pal8(), 7, {7, 14, 248, 255}},
      {&pal16BE, 0x0102, {1, 2, 254, 255}},               // index 0x0201 after the swap
  };
  const PixelFormat def;
  for (const Case& c : cases) {
    // A null entry in the table stands for the default format.
    const PixelFormat& pf = c.pf ? *c.pf : def;
    rfb::Colour out;
    pf.rgbFromPixel(c.pixel, out, &cm);
    EXPECT_EQ(out, c.expected) << printed(pf) << " pixel " << std::hex << c.pixel << ": " << std::dec << out.r
                               << "," << out.g << "," << out.b << "," << out.a;
  }
}

TEST(PixelFormatTest, ColourToPixelFollowsTheRoundingFormula)
{
  TestColourMap cm;
  // A component c becomes (m * c + 127) / 255 for a field with maximum m. Mid grey in rgb565 gives
  // 16, 32 and 16, packed as 0x8410, and the big-endian format stores that with its bytes
  // exchanged, 0x1084. A colour-map index comes back as the map gives it, so the pal8 result 0x109
  // is wider than the pixel.
  struct Case {
    const PixelFormat* pf;
    rfb::Colour colour;
    uint32_t expected;
  } cases[] = {
      {&PixelFormat::rgb565(), {255, 255, 255, 255}, 0xffff},
      {&PixelFormat::rgb565(), {128, 128, 128, 255}, 0x8410},  // (31*128+127)/255 = 16, (63*128+127)/255 = 32
      {&PixelFormat::rgb565(), {4, 2, 4, 255}, 0x0000},        // (31*4+127)/255 = 0
      {&PixelFormat::rgb565(), {5, 3, 5, 255}, 0x0821},        // (31*5+127)/255 = 1, (63*3+127)/255 = 1
      {&rgb565BE, {128, 128, 128, 255}, 0x1084},
      {&PixelFormat::rgb888(), {0x11, 0x22, 0x33, 0}, 0x112233},
      {&PixelFormat::rgb888(), {0x11, 0x22, 0x33, 255}, 0x112233},  // no alpha field
      {&PixelFormat::argb8888(), {1, 2, 3, 200}, 0xc8010203},
      {&PixelFormat::rgbBE32(), {1, 2, 3, 4}, 0x04030201},
      {&rgb24BE, {0x11, 0x22, 0x33, 255}, 0x112233},
      {&PixelFormat::rgb111(), {128, 127, 255, 255}, 0x05},  // (128+127)/255 = 1, (127+127)/255 = 0
      {nullptr, {255, 128, 255, 255}, 0xe7},                 // bgr233: red 7, green (7*128+127)/255 = 4
      {&argb4444, {255, 0, 0, 128}, 0x8f00},                 // (15*128+127)/255 = 8
      {&PixelFormat::pal8(), {9, 0, 0, 255}, 0x109},
      {&pal16BE, {1, 0, 0, 255}, 0x0101},
  };
  const PixelFormat def;
  for (const Case& c : cases) {
    const PixelFormat& pf = c.pf ? *c.pf : def;
    EXPECT_EQ(pf.pixelFromRgb(c.colour, &cm), c.expected) << printed(pf);
  }
}

TEST(PixelFormatTest, ColourMapFormatWithoutAMapGivesBlack)
{
  // Starts with other values, alpha included, so that a call that leaves the colour untouched is
  // noticed.
  rfb::Colour out(1, 2, 3, 4);
  PixelFormat::pal8().rgbFromPixel(5, out, nullptr);
  EXPECT_EQ(out, rfb::Colour(0, 0, 0, 255));
  EXPECT_EQ(PixelFormat::pal8().pixelFromRgb(rfb::Colour(9, 9, 9), nullptr), 0u);
}

TEST(PixelFormatTest, ShiftsBeyondThePixelReadAsZero)
{
  // The wire reader does not validate shifts; converting such a format must
  // still be defined.
  PixelFormat pf(32, 24, false, true, 255, 255, 255, 40, 8, 0);
  rfb::Colour out;
  // Shifting a 32-bit value by 40 is undefined in C++, so the red field has to be treated as
  // absent: it reads as 0 and adds nothing when a pixel is built.
  pf.rgbFromPixel(0xffffffff, out, nullptr);
  EXPECT_EQ(out, rfb::Colour(0, 255, 255, 255));
  EXPECT_EQ(pf.pixelFromRgb(rfb::Colour(255, 0, 0), nullptr), 0u);
}

// Every format round trips the values it can represent exactly.
TEST(PixelFormatTest, PixelColourPixelRoundTrips)
{
  TestColourMap cm;
  const PixelFormat* formats[] = {&PixelFormat::rgb565(), &PixelFormat::rgb555(), &PixelFormat::rgb222(),
                                  &PixelFormat::rgb111(), &rgb565BE,              &argb4444};
  for (const PixelFormat* pf : formats) {
    // Only the bits within the depth are tried. The spare top bit of rgb555 has no place in a
    // colour, so it could not come back.
    uint32_t mask = (1u << pf->depth) - 1;
    for (uint32_t v = 0; v <= mask; v++) {
      uint32_t stored = pf->swapIfBigEndian(v);
      // v counts through the fields in their logical order; a big-endian format holds them
      // swapped, and that is the form both conversions work with.
      rfb::Colour c;
      pf->rgbFromPixel(stored, c, &cm);
      // Widening is off by at most half a step of 255. Scaled back to 31 that is about 0.06, so
      // rounding returns to the same field value.
      ASSERT_EQ(pf->pixelFromRgb(c, &cm), stored) << printed(*pf) << " " << v;
    }
  }
}

// pixman expands by replicating bits and narrows by truncating where these
// formulas round, so each destination field may differ by one, never more.
TEST(PixelFormatTest, ConversionAgreesWithPixmanWithinOne)
{
  struct Format {
    const PixelFormat* pf;
    pixman_format_code_t code;
  };
  static const PixelFormat rgb332(8, 8, false, true, 7, 7, 3, 5, 2, 0);
  static const PixelFormat argb1555(16, 16, false, true, 31, 31, 31, 10, 5, 0, 15, 1);
  static const PixelFormat defaultFormat;
  const Format formats[] = {
      {&PixelFormat::rgb888(), PIXMAN_x8r8g8b8},   {&PixelFormat::bgr888(), PIXMAN_x8b8g8r8},
      {&PixelFormat::argb8888(), PIXMAN_a8r8g8b8}, {&PixelFormat::rgb565(), PIXMAN_r5g6b5},
      {&PixelFormat::rgb555(), PIXMAN_x1r5g5b5},   {&argb1555, PIXMAN_a1r5g5b5},
      {&argb4444, PIXMAN_a4r4g4b4},                {&rgb24, PIXMAN_r8g8b8},
      {&rgb332, PIXMAN_r3g3b2},                    {&defaultFormat, PIXMAN_b2g3r3},
  };
  // A fixed seed repeats the same samples on each run with a given C library.
  srand(19);
  for (const Format& src : formats) {
    std::vector<uint32_t> values;
    // Up to 16 bits every pixel value is tried; wider formats are sampled.
    if (src.pf->bpp <= 16) {
      for (uint32_t v = 0; v < (1u << src.pf->bpp); v++)
        values.push_back(v);
    } else {
      // rand() is only guaranteed to give 15 bits, so two calls are combined to reach the upper
      // half. The mask keeps 24 bpp values within their three bytes.
      for (int i = 0; i < 20000; i++)
        values.push_back(((static_cast<uint32_t>(rand()) << 16) ^ static_cast<uint32_t>(rand())) &
                         (src.pf->bpp == 24 ? 0xffffffu : 0xffffffffu));
    }
    for (const Format& dst : formats) {
      SCOPED_TRACE(printed(*src.pf) + " -> " + printed(*dst.pf));
      std::vector<uint32_t> ref = rfbtest::pixmanConvert(src.code, src.pf->bpp, dst.code, dst.pf->bpp, values);
      const PixelFormat& d = *dst.pf;
      // Fields are compared one by one, since a difference of one in red would look huge in the
      // whole pixel. A format without alpha has maximum 0 there, which masks both sides to zero.
      struct Field {
        unsigned shift, max;
      } fields[] = {{d.redShift, d.redMax}, {d.greenShift, d.greenMax}, {d.blueShift, d.blueMax},
                    {d.alphaShift, d.alphaMax}};
      int worst = 0;
      for (size_t i = 0; i < values.size(); i++) {
        rfb::Colour c;
        src.pf->rgbFromPixel(values[i], c, nullptr);
        uint32_t ours = d.pixelFromRgb(c, nullptr);
        for (const Field& f : fields) {
          // For a 5-bit 3, pixman replicates bits to 24 while the formula gives (3 * 255 + 15) /
          // 31 = 25. Narrowing an 8-bit 5 to 5 bits truncates to 0 but rounds to 1.
          int a = static_cast<int>((ours >> f.shift) & f.max);
          int b = static_cast<int>((ref[i] >> f.shift) & f.max);
          if (abs(a - b) > worst)
            worst = abs(a - b);
        }
        // One failing pixel per pair of formats is reported, then the loop moves on, so a broken
        // conversion does not flood the log.
        if (worst > 1) {
          ADD_FAILURE() << "pixel " << std::hex << values[i] << ": ours " << ours << ", pixman " << ref[i];
          break;
        }
      }
      EXPECT_LE(worst, 1);
    }
  }
}

}  // namespace
