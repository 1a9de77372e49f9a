// Pixel formats and regions arrive from peers in their stream forms. The
// input is a 16-byte pixel format followed by regions; the regions are fed
// to a restartable reader in two pieces, split where the first input byte
// says, so that resuming after a would-block is exercised too.
// Invariants checked: a format read once reads back unchanged after writing
// and converts without fault; every region read is sound (its own stream
// form reads back equal), and so are the union, intersection and difference
// of consecutive regions and their translations.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/rfb/PixelFormat.h"
#include "lib2/rfb/Region.h"

namespace {

void check(bool ok)
{
  if (!ok)
    abort();
}

void checkFormat(const uint8_t* data, size_t size)
{
  if (size < 16)
    return;
  rdr::MemInStream is(data, 16);
  PixelFormat pf;
  pf.read(is);
  rdr::MemOutStream os;
  pf.write(os);
  check(os.length() == 16);
  rdr::MemInStream again(os.data(), 16);
  PixelFormat pf2;
  pf2.read(again);
  check(pf2.equal(pf) && pf2.alphaMax == pf.alphaMax && pf2.alphaShift == pf.alphaShift &&
        pf2.bigEndian == pf.bigEndian);
  char text[PixelFormat::printSize] = "";
  pf.print(text);
  for (uint32_t v : {0u, 1u, 0x12345678u, 0xffffffffu}) {
    rfb::Colour c;
    pf.rgbFromPixel(v, c, nullptr);
    check(c.a >= 0 && c.a <= 255);
    pf.pixelFromRgb(c, nullptr);
  }
  PixelFormat le = pf;
  le.makeLittleEndian();
  le.alignToBytes();
}

// A region's own stream form is read back by the checking reader.
void checkSound(const Region& r)
{
  if (r.numRects() > Region::maxStreamBoxes)
    return;
  rdr::MemOutStream os;
  r.write(os);
  rdr::MemInStream is(os.data(), os.length());
  Region back;
  back.read(is);
  check(back.equals(r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  checkFormat(data, size);
  if (size <= 16)
    return 0;
  const uint8_t* rest = data + 16;
  size_t restSize = size - 16;
  size_t split = data[0] % (restSize + 1);

  rdr::MemIoStream pipe;
  pipe.writeBytes(rest, static_cast<int>(split));
  pipe.flush();
  bool secondPieceSent = false;
  Region prev;
  for (int n = 0; n < 16; n++) {
    Region r(Box(1, 2, 3, 4));
    Region before(r);
    try {
      r.read(pipe);
    } catch (const rdr::BlockException&) {
      check(r.equals(before));
      if (secondPieceSent)
        break;
      pipe.writeBytes(rest + split, static_cast<int>(restSize - split));
      pipe.flush();
      pipe.shutdownWrite();
      secondPieceSent = true;
      try {
        r.read(pipe);
      } catch (const plat::Exception&) {
        check(r.equals(before));
        break;
      }
    } catch (const plat::Exception&) {
      check(r.equals(before));
      break;
    }
    checkSound(r);
    Region u, i, d;
    u.setUnion(prev, r);
    i.setIntersect(prev, r);
    d.setSubtract(prev, r);
    checkSound(u);
    checkSound(i);
    checkSound(d);
    Region t(r);
    t.translate(Point(static_cast<int16_t>(r.extents.x2) * 2, -32768 - r.extents.y1));
    checkSound(t);
    prev.assign(r);
  }
  return 0;
}
