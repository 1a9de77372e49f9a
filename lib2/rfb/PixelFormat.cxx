/*
 * Converts between stored pixel values and colours with 0 to 255 per channel, and reads, writes,
 * parses and prints the format that steers the conversion. Unpacking undoes a big-endian byte
 * order, shifts and masks out the fields and scales them; packing runs those steps backwards.
 * Colour-map formats use no fields and go through the ColourMap the caller passes in. Maxima and
 * shifts are stored without a range check, so the small helpers at the top cope with a zero
 * maximum and with a shift of 32 or more.
 */
#include "lib2/rfb/PixelFormat.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/rfb/ColourMap.h"

namespace {

// A maximum of the form 2^n - 1 has n bits set, so this gives the width of its field: 63 gives 6.
int bitCount(unsigned v)
{
  return __builtin_popcount(v);
}

// Shifts by a format's field position. The wire reader does not validate
// shifts, so a position past the value gives 0 instead of an undefined shift.
uint32_t down(uint32_t v, unsigned shift)
{
  return shift < 32 ? v >> shift : 0;
}

// The counterpart for packing: a component whose position is 32 or more adds no bits to the pixel.
uint32_t up(uint32_t v, unsigned shift)
{
  return shift < 32 ? v << shift : 0;
}

// 2^n - 1 for the n a 16-bit maximum can have; -1 (matching no maximum) else.
int fieldMax(int n)
{
  return n >= 0 && n <= 16 ? (1 << n) - 1 : -1;
}

// Rounds to the nearest step of 0 to 255: with max 31, 16 becomes (4080 + 15) / 31 = 132. A field
// with maximum 0 reads as 0, which also avoids a division by zero.
uint32_t scaleFromPixel(uint32_t v, unsigned max)
{
  return max ? (v * 255 + max / 2) / max : 0;
}

// The way back, again rounded: with max 31, 132 becomes (4092 + 127) / 255 = 16. A maximum of 0
// gives 0 for every v up to 255, so an absent field packs no bits.
uint32_t scaleToPixel(int v, unsigned max)
{
  return (max * static_cast<uint32_t>(v) + 127) / 255;
}

}  // namespace

// Red takes bits 0-2, green bits 3-5 and blue bits 6-7, the layout that parse() builds from
// "bgr233".
PixelFormat::PixelFormat()
    : bpp(8),
      depth(8),
      bigEndian(false),
      trueColour(true),
      redMax(7),
      greenMax(7),
      blueMax(3),
      alphaMax(0),
      redShift(0),
      greenShift(3),
      blueShift(6),
      alphaShift(0)
{
}

// The casts drop high bits silently, so maxima must fit 16 bits, and shifts, bpp and depth 8 bits.
PixelFormat::PixelFormat(int bpp_, int depth_, bool bigEndian_, bool trueColour_, int redMax_, int greenMax_,
                         int blueMax_, int redShift_, int greenShift_, int blueShift_, int alphaShift_,
                         int alphaMax_)
    : bpp(static_cast<uint8_t>(bpp_)),
      depth(static_cast<uint8_t>(depth_)),
      bigEndian(bigEndian_),
      trueColour(trueColour_),
      redMax(static_cast<uint16_t>(redMax_)),
      greenMax(static_cast<uint16_t>(greenMax_)),
      blueMax(static_cast<uint16_t>(blueMax_)),
      alphaMax(static_cast<uint16_t>(alphaMax_)),
      redShift(static_cast<uint8_t>(redShift_)),
      greenShift(static_cast<uint8_t>(greenShift_)),
      blueShift(static_cast<uint8_t>(blueShift_)),
      alphaShift(static_cast<uint8_t>(alphaShift_))
{
}

bool PixelFormat::equal(const PixelFormat& o) const
{
  if (bpp != o.bpp || depth != o.depth || trueColour != o.trueColour)
    return false;
  // A one-byte pixel has no byte order, so the flag counts only for wider pixels.
  if (bigEndian != o.bigEndian && bpp != 8)
    return false;
  // Colour-map pixels are indexes. Their maxima and shifts take no part in conversion and may
  // differ.
  if (!trueColour)
    return true;
  // The alpha shift is compared even when alphaMax is 0, so formats without alpha must agree on it
  // too.
  return redMax == o.redMax && greenMax == o.greenMax && blueMax == o.blueMax && redShift == o.redShift &&
         greenShift == o.greenShift && blueShift == o.blueShift && alphaShift == o.alphaShift &&
         alphaMax == o.alphaMax;
}

bool PixelFormat::makeLittleEndian()
{
  if (bpp == 8)
    bigEndian = false;
  if (!bigEndian)
    return true;
  // Tested before any field changes, so that a refusal leaves the format intact. The alpha shift
  // must be a multiple of 8 even when there is no alpha; 0 passes.
  if (redShift % 8 || greenShift % 8 || blueShift % 8 || alphaShift % 8)
    return false;
  bigEndian = false;
  // Reversing the bytes mirrors each byte position within the pixel: at 32 bpp a shift of 24
  // becomes 0 and 16 becomes 8.
  redShift = static_cast<uint8_t>(bpp - 8 - redShift);
  greenShift = static_cast<uint8_t>(bpp - 8 - greenShift);
  blueShift = static_cast<uint8_t>(bpp - 8 - blueShift);
  // Without alpha the shift stays as it is; mirroring it would turn an unused 0 into 24 and make
  // equal() see a difference.
  if (alphaMax)
    alphaShift = static_cast<uint8_t>(bpp - 8 - alphaShift);
  return true;
}

// Green moves up to the next byte boundary and takes the top component along, then the top one
// moves on to its own boundary. For rgb565 green goes from 5 to 8 and red from 11 to 14 and then
// 16; spare falls from 0 to -3 to -5, so the pixel widens to 32 bits.
void PixelFormat::alignToBytes()
{
  // One colour has to start at bit 0, as the bottom component is never moved.
  if (!trueColour || (redShift != 0 && greenShift != 0 && blueShift != 0))
    return;
  // With green in the middle, the top component is red if it lies above green, else blue.
  uint8_t* top = greenShift <= redShift ? &redShift : &blueShift;
  int spare = bpp - depth;
  int g = greenShift % 8;
  if (g) {
    greenShift = static_cast<uint8_t>(greenShift + 8 - g);
    *top = static_cast<uint8_t>(*top + 8 - g);
    spare += g - 8;
  }
  int t = *top % 8;
  if (t) {
    *top = static_cast<uint8_t>(*top + 8 - t);
    spare += t - 8;
  }
  if (spare < 0)
    bpp = static_cast<uint8_t>(bpp * 2);
}

void PixelFormat::read(rdr::InStream& is)
{
  // The order of these reads is the wire layout and must match write() field for field.
  bpp = is.readU8();
  depth = is.readU8();
  bigEndian = is.readU8() != 0;
  trueColour = is.readU8() != 0;
  redMax = is.readU16();
  greenMax = is.readU16();
  blueMax = is.readU16();
  redShift = is.readU8();
  greenShift = is.readU8();
  blueShift = is.readU8();
  alphaShift = is.readU8();
  alphaMax = is.readU16();
  // Older peers send zero padding where alpha lives, others arbitrary bytes:
  // alpha is believed only when all the component bits add up to the depth.
  int bits = bitCount(redMax) + bitCount(greenMax) + bitCount(blueMax) + bitCount(alphaMax);
  // With three 8-bit colours and an alpha maximum of 255 the sum is 32: depth 32 keeps the alpha,
  // depth 24 drops it. The shift is cleared along with it because equal() and makeLittleEndian()
  // look at it.
  if (bits != depth) {
    alphaMax = 0;
    alphaShift = 0;
  } else if (alphaMax == 0) {
    alphaShift = 0;
  }
}

// Alpha shift and maximum go out last, filling the three bytes that would otherwise be padding,
// for 16 bytes in total.
void PixelFormat::write(rdr::OutStream& os) const
{
  os.writeU8(bpp);
  os.writeU8(depth);
  os.writeU8(bigEndian ? 1 : 0);
  os.writeU8(trueColour ? 1 : 0);
  os.writeU16(redMax);
  os.writeU16(greenMax);
  os.writeU16(blueMax);
  os.writeU8(redShift);
  os.writeU8(greenShift);
  os.writeU8(blueShift);
  os.writeU8(alphaShift);
  os.writeU16(alphaMax);
}

// Every check comes before the first assignment in its branch, so a false return leaves all fields
// as they were.
bool PixelFormat::parse(const char* text)
{
  if (strncasecmp(text, "pal", 3) == 0) {
    char* end;
    long n = strtol(text + 3, &end, 10);
    if (n < 1 || n > 8)
      return false;
    depth = static_cast<uint8_t>(n);
    trueColour = false;
  } else if (strncasecmp(text, "rgb", 3) == 0 || strncasecmp(text, "bgr", 3) == 0) {
    if (strlen(text) != 6)
      return false;
    int n[3];
    for (int i = 0; i < 3; i++) {
      char c = text[3 + i];
      // One digit per component, and no zero, so every component gets at least one bit.
      if (c < '1' || c > '9')
        return false;
      n[i] = c - '0';
    }
    trueColour = true;
    // The digits run from the top component down. "rgb565" gives green shift 5 and red shift 5 + 6
    // = 11, with maxima 31, 63 and 31.
    depth = static_cast<uint8_t>(n[0] + n[1] + n[2]);
    greenMax = static_cast<uint16_t>((1 << n[1]) - 1);
    greenShift = static_cast<uint8_t>(n[2]);
    uint16_t topMax = static_cast<uint16_t>((1 << n[0]) - 1);
    uint16_t bottomMax = static_cast<uint16_t>((1 << n[2]) - 1);
    uint8_t topShift = static_cast<uint8_t>(n[1] + n[2]);
    if (strncasecmp(text, "rgb", 3) == 0) {
      redMax = topMax;
      redShift = topShift;
      blueMax = bottomMax;
      blueShift = 0;
    } else {
      blueMax = topMax;
      blueShift = topShift;
      redMax = bottomMax;
      redShift = 0;
    }
  } else {
    return false;
  }
  // Rounds the depth up to a pixel size: rgb555 has depth 15 and gets 16 bpp, rgb888 has depth 24
  // and gets 32.
  bpp = depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
  bigEndian = false;
  return true;
}

// The text is appended, so buf must hold a terminated string on entry, if only an empty one.
void PixelFormat::print(char* buf) const
{
  plat::strAppendf(buf, printSize, "depth %d (%d bpp)", depth, bpp);
  if (bpp != 8)
    plat::strAppend(buf, printSize, bigEndian ? " big-endian" : " little-endian");
  if (!trueColour) {
    // The short form is used only when the fields touch, start at bit 0 and fill the depth. For
    // rgb565 the widths are 16 - 11 = 5, 11 - 5 = 6 and 5. A depth of 32 with red at 16 would make
    // red 16 bits wide, which a maximum of 255 does not match, so argb8888 gets the long form.
    plat::strAppend(buf, printSize, " colour-map");
  } else if (blueShift == 0 && greenShift > 0 && greenShift < redShift && blueMax == fieldMax(greenShift) &&
             greenMax == fieldMax(redShift - greenShift) && redMax == fieldMax(depth - redShift)) {
    plat::strAppendf(buf, printSize, " rgb%d%d%d", depth - redShift, redShift - greenShift, greenShift);
  } else if (redShift == 0 && greenShift > 0 && greenShift < blueShift && redMax == fieldMax(greenShift) &&
             greenMax == fieldMax(blueShift - greenShift) && blueMax == fieldMax(depth - blueShift)) {
    plat::strAppendf(buf, printSize, " bgr%d%d%d", depth - blueShift, blueShift - greenShift, greenShift);
  } else {
    plat::strAppendf(buf, printSize, " rgb max %d,%d,%d shift %d,%d,%d", redMax, greenMax, blueMax, redShift,
                     greenShift, blueShift);
  }
  if (alphaMax)
    plat::strAppendf(buf, printSize, " alpha max %d shift %d", alphaMax, alphaShift);
}

void PixelFormat::rgbFromPixel(uint32_t pixel, rfb::Colour& out, rfb::ColourMap* cm) const
{
  // Shifts refer to the packed value, so the byte order is undone before any field is taken out.
  uint32_t v = swapIfBigEndian(pixel);
  if (!trueColour) {
    if (cm) {
      cm->lookup(v, out);
    } else {
      out.r = out.g = out.b = 0;
    }
    out.a = 255;
    return;
  }
  uint32_t r = down(v, redShift) & redMax;
  uint32_t g = down(v, greenShift) & greenMax;
  uint32_t b = down(v, blueShift) & blueMax;
  uint32_t a = down(v, alphaShift) & alphaMax;
  // Scaling with a maximum of 255 returns its input, so skipping it when all three are 255 changes
  // nothing.
  if (redMax != 255 || greenMax != 255 || blueMax != 255) {
    r = scaleFromPixel(r, redMax);
    g = scaleFromPixel(g, greenMax);
    b = scaleFromPixel(b, blueMax);
  }
  // A format without alpha reads as opaque, not as transparent.
  if (alphaMax == 0)
    a = 255;
  else if (alphaMax != 255)
    a = scaleFromPixel(a, alphaMax);
  out.r = static_cast<int32_t>(r);
  out.g = static_cast<int32_t>(g);
  out.b = static_cast<int32_t>(b);
  out.a = static_cast<int32_t>(a);
}

// Channels must lie in 0 to 255. Nothing clamps them here, and a larger value could spill into the
// neighbouring field.
uint32_t PixelFormat::pixelFromRgb(const rfb::Colour& c, rfb::ColourMap* cm) const
{
  uint32_t v;
  if (trueColour) {
    uint32_t r = static_cast<uint32_t>(c.r), g = static_cast<uint32_t>(c.g), b = static_cast<uint32_t>(c.b);
    uint32_t a = static_cast<uint32_t>(c.a);
    if (redMax != 255 || greenMax != 255 || blueMax != 255) {
      r = scaleToPixel(c.r, redMax);
      g = scaleToPixel(c.g, greenMax);
      b = scaleToPixel(c.b, blueMax);
    }
    // With alphaMax 0 this yields 0, so the alpha of the colour is dropped and leaves no stray
    // bits in the pixel.
    if (alphaMax != 255)
      a = scaleToPixel(c.a, alphaMax);
    // For white in rgb565 this is 31 << 11 | 63 << 5 | 31 = 65535.
    v = up(r, redShift) | up(g, greenShift) | up(b, blueShift) | up(a, alphaShift);
  } else {
    v = cm ? cm->pixelFromColour(c) : 0;
  }
  return swapIfBigEndian(v);
}

// Like the other presets, built on the first call and then shared by reference. Its bytes in
// memory are blue, green, red, unused.
const PixelFormat& PixelFormat::rgb888()
{
  static const PixelFormat pf(32, 24, false, true, 255, 255, 255, 16, 8, 0);
  return pf;
}

const PixelFormat& PixelFormat::bgr888()
{
  static const PixelFormat pf(32, 24, false, true, 255, 255, 255, 0, 8, 16);
  return pf;
}

const PixelFormat& PixelFormat::rgb565()
{
  static const PixelFormat pf(16, 16, false, true, 31, 63, 31, 11, 5, 0);
  return pf;
}

// Depth 15 in a 16-bit pixel: the top bit is unused.
const PixelFormat& PixelFormat::rgb555()
{
  static const PixelFormat pf(16, 15, false, true, 31, 31, 31, 10, 5, 0);
  return pf;
}

const PixelFormat& PixelFormat::rgb222()
{
  static const PixelFormat pf(8, 6, false, true, 3, 3, 3, 4, 2, 0);
  return pf;
}

const PixelFormat& PixelFormat::rgb111()
{
  static const PixelFormat pf(8, 3, false, true, 1, 1, 1, 2, 1, 0);
  return pf;
}

// Not true colour, so the zero maxima and shifts are never used for conversion.
const PixelFormat& PixelFormat::pal8()
{
  static const PixelFormat pf(8, 8, false, false, 0, 0, 0, 0, 0, 0);
  return pf;
}

const PixelFormat& PixelFormat::argb8888()
{
  static const PixelFormat pf(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255);
  return pf;
}

// The same values as argb8888() in an object of its own; equal() treats the two as equal.
const PixelFormat& PixelFormat::argb8888Alt()
{
  static const PixelFormat pf(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255);
  return pf;
}

// Being big-endian, the bytes in memory are red, green, blue, alpha. makeLittleEndian() turns the
// shifts 24, 16, 8, 0 into 0, 8, 16, 24.
const PixelFormat& PixelFormat::rgbBE32()
{
  static const PixelFormat pf(32, 32, true, true, 255, 255, 255, 24, 16, 8, 0, 255);
  return pf;
}
