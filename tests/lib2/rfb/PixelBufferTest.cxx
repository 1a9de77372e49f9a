// Pixel buffers: addressing, views, managed memory and its reuse, and the
// refusal of sizes that do not fit.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/plat/Exception.h"
#include "lib2/rfb/ImageSource.h"
#include "lib2/rfb/ManagedPixelBuffer.h"
#include "tests/lib2/rfb/support/TestColourMap.h"

using rfb::FullFramePixelBuffer;
using rfb::ManagedPixelBuffer;

namespace {

// Colour-map format: its pixels are indexes, so the colour maxima and shifts are all zero. Only
// the byte order matters to the test that uses it.
const PixelFormat pal16BE(16, 16, true, false, 0, 0, 0, 0, 0, 0);

// A buffer whose bytes count up from 1, so that every pixel is distinct.
void numberBytes(ManagedPixelBuffer& pb)
{
  // The cast keeps the low eight bits, so the count goes 1 to 255, then 0, and starts over every
  // 256 bytes. The four bytes of the second 32-bit pixel are 5, 6, 7, 8.
  for (int i = 0; i < pb.sizeBytes(); i++)
    pb.data[i] = static_cast<uint8_t>(i + 1);
}

TEST(PixelBufferTest, ManagedMemoryIsReusedWhenLargeEnough)
{
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Point(3, 2), nullptr);
  // Capacity is counted in bytes: 3 * 2 pixels of 4 bytes make 24. The stride is counted in
  // pixels.
  EXPECT_EQ(pb.capacity_, 24);
  EXPECT_EQ(pb.stride, 3);
  uint8_t* block = pb.data;
  // 2 * 2 * 4 = 16 bytes fit in the 24 already held, so the block and its capacity stay and only
  // the stride follows the new width.
  pb.setSize(Point(2, 2));
  EXPECT_EQ(pb.data, block);
  EXPECT_EQ(pb.capacity_, 24);
  EXPECT_EQ(pb.stride, 2);
  pb.setFormat(PixelFormat::rgb565());
  EXPECT_EQ(pb.data, block);
  pb.setFormat(PixelFormat::rgb888());
  // 4 * 4 * 4 = 64 bytes exceed the 24 held, so this size needs a larger block.
  pb.setSize(Point(4, 4));
  EXPECT_EQ(pb.capacity_, 64);
  EXPECT_EQ(pb.stride, 4);
  // One zero dimension is enough to make the area empty, and the memory is then given up instead
  // of kept for later.
  pb.setSize(Point(0, 5));
  EXPECT_EQ(pb.data, nullptr);
  EXPECT_EQ(pb.capacity_, 0);

  ManagedPixelBuffer empty;
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_TRUE(empty.getPF().equal(PixelFormat()));
  EXPECT_TRUE(empty.getRect().isEmpty());
}

TEST(PixelBufferTest, PreserveOnResizeKeepsTheSharedArea)
{
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(10, 20, 12, 22), nullptr);
  pb.preserveOnResize = true;
  // Each value encodes its own coordinates, so a pixel that ends up in the wrong place shows:
  // 10,21 holds 0x150a.
  for (int y = 20; y < 22; y++)
    for (int x = 10; x < 12; x++)
      pb.setPixel(Point(x, y), 0x100 * y + x);
  pb.setSize(Point(3, 3));
  EXPECT_TRUE(pb.getRect().equals(Rect(10, 20, 13, 23)));
  for (int y = 20; y < 23; y++) {
    for (int x = 10; x < 13; x++) {
      // The old area is 2 x 2 from 10,20. The added column and row must read as zero, not as
      // leftover memory.
      uint32_t expected = (x < 12 && y < 22) ? 0x100u * y + x : 0;
      EXPECT_EQ(pb.getPixel(Point(x, y)), expected) << x << "," << y;
    }
  }
  // With one column left, the second row begins at a different offset if the stride shrinks too;
  // 10,21 shows whether the row was moved correctly.
  pb.setSize(Point(1, 2));
  EXPECT_EQ(pb.getPixel(Point(10, 21)), 0x100u * 21 + 10);
  // Going through an empty size drops the contents, so growing again brings back zeros and not the
  // earlier pixels.
  pb.setSize(Point(0, 0));
  pb.setSize(Point(2, 1));
  EXPECT_EQ(pb.getPixel(Point(11, 20)), 0u);
}

TEST(PixelBufferTest, SizesThatDoNotFitAreRefusedAndChangeNothing)
{
  EXPECT_THROW(ManagedPixelBuffer(PixelFormat::rgb888(), Point(40000, 40000), nullptr), plat::Exception);
  EXPECT_THROW(ManagedPixelBuffer(PixelFormat::rgb888(), Point(-1, 4), nullptr), plat::Exception);

  // Sizes whose byte count wraps in 32 bits, or lands just past the limit.
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Point(30, 20), nullptr);
  uint8_t* block = pb.data;
  // 65536 * 65536 * 4 wraps to 0, 32768 * 16384 * 4 is exactly 2^31, and 23171 * 23171 * 4 =
  // 2147580964 is slightly above 2^31. For -5 x -5 the product is a harmless looking 100, so the
  // sign of each side has to be tested, not that of the area.
  for (Point size : {Point(65536, 65536), Point(32768, 16384), Point(23171, 23171), Point(5, -5), Point(-5, -5)}) {
    EXPECT_THROW(pb.setSize(size), plat::Exception) << size.x << "x" << size.y;
    EXPECT_EQ(pb.getWidth(), 30);
    EXPECT_EQ(pb.getHeight(), 20);
    EXPECT_EQ(pb.data, block);
  }
  // Preserving takes the old contents along, so the refusal must also come before the old block is
  // given up.
  pb.preserveOnResize = true;
  EXPECT_THROW(pb.setSize(Point(0x7fffffff, 2)), plat::Exception);
  EXPECT_EQ(pb.data, block);
}

TEST(PixelBufferTest, AddressingAndOnePixelAccess)
{
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(-2, 3, 2, 6), nullptr);
  numberBytes(pb);
  int stride = -1;
  // The buffer starts at -2,3 and is 4 wide, so -1,4 is one row down and one column in: pixel 5,
  // byte 20.
  EXPECT_EQ(pb.getPixelsRW(Rect(-1, 4, 1, 5), &stride), pb.data + (1 * 4 + 1) * 4);
  EXPECT_EQ(stride, 4);
  stride = -1;
  // An empty rectangle yields null even though 5,5 lies outside the buffer, and the stride is
  // still filled in.
  EXPECT_EQ(pb.getPixelsRW(Rect(5, 5, 5, 9), &stride), nullptr);
  EXPECT_EQ(stride, 4);

  ManagedPixelBuffer p24(PixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0), Point(2, 1), nullptr);
  p24.data[3] = 0x01;
  p24.data[4] = 0x02;
  p24.data[5] = 0x03;
  // At 24 bpp the lowest byte comes first in memory: bytes 1, 2, 3 read as 0x030201.
  EXPECT_EQ(p24.getPixel(Point(1, 0)), 0x030201u);
  p24.setPixel(Point(0, 0), 0xaabbcc);
  EXPECT_EQ(p24.data[0], 0xcc);
  EXPECT_EQ(p24.data[2], 0xaa);

  ManagedPixelBuffer p16(PixelFormat::rgb565(), Point(2, 1), nullptr);
  p16.setPixel(Point(1, 0), 0x1234);
  uint16_t v;
  // 16-bit pixels are stored in the byte order of the host, so the comparison goes through a
  // uint16_t and not through single bytes.
  memcpy(&v, p16.data + 2, 2);
  EXPECT_EQ(v, 0x1234);

  // A width the addressing does not know reads 0 and writes nothing.
  PixelFormat odd(4, 4, false, true, 1, 1, 1, 2, 1, 0);
  uint8_t bytes[4] = {0xff, 0xff, 0xff, 0xff};
  FullFramePixelBuffer fb(odd, Rect(0, 0, 2, 2), nullptr, bytes, 0);
  EXPECT_EQ(fb.getPixel(Point(0, 0)), 0u);
  fb.setPixel(Point(0, 0), 0);
  EXPECT_EQ(bytes[0], 0xff);
}

TEST(PixelBufferTest, GetImageCopiesRowsWithStrides)
{
  ManagedPixelBuffer pb(PixelFormat::rgb565(), Point(4, 3), nullptr);
  numberBytes(pb);
  std::vector<uint8_t> out(3 * 2 * 2, 0);
  pb.getImage(out.data(), Rect(1, 1, 3, 3), 3);
  // Rows are 8 bytes long, so 1,1 is byte 1 * 8 + 1 * 2 = 10, which holds 11, and the next row
  // starts at byte 18. The output stride is 3 pixels, or 6 bytes, so the last two bytes of each
  // row stay zero.
  EXPECT_EQ(out, (std::vector<uint8_t>{11, 12, 13, 14, 0, 0, 19, 20, 21, 22, 0, 0}));
}

TEST(PixelBufferDeathTest, OutOfBoundsAccessIsFatal)
{
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Point(3, 3), nullptr);
  // The patterns include the source position of each assertion (42 and 89), so moving those checks
  // means updating the numbers here. Each statement runs in a child process, which leaves pb
  // usable for the second one.
  EXPECT_DEATH(pb.getPixelsRW(Rect(0, 0, 4, 4), nullptr),
               "Assertion 'getRect\\(\\).encloses\\(r\\)' failed at lib2/rfb/FullFramePixelBuffer:42: "
               "getPixelsRW out of bounds: 0,0 to 4,4 outside 0,0 to 3,3");
  EXPECT_DEATH(pb.setBuffer(new uint8_t[8], 8),
               "Assertion 'capacity_ >= sizeBytes\\(\\)' failed at lib2/rfb/ManagedPixelBuffer:89");
}

TEST(PixelBufferTest, ViewsShareTheirParentsMemory)
{
  ManagedPixelBuffer parent(PixelFormat::rgb888(), Point(100, 100), nullptr);
  numberBytes(parent);
  // The request is clipped to 0,0 to 5,5, but coordinates still count from the requested corner.
  // The view's origin is therefore 5,5, and view pixel 9,9 is parent pixel 4,4.
  FullFramePixelBuffer view(&parent, Rect(-5, -5, 5, 5));
  EXPECT_EQ(view.getWidth(), 5);
  EXPECT_EQ(view.getHeight(), 5);
  EXPECT_TRUE(view.getOrigin().equals(Point(5, 5)));
  EXPECT_EQ(view.getPixel(Point(5, 5)), parent.getPixel(Point(0, 0)));
  view.setPixel(Point(9, 9), 0xabcdef);
  EXPECT_EQ(parent.getPixel(Point(4, 4)), 0xabcdefu);
  EXPECT_EQ(view.stride, 100);

  FullFramePixelBuffer inner(&parent, Rect(10, 20, 30, 25));
  EXPECT_TRUE(inner.getRect().equals(Rect(0, 0, 20, 5)));
  EXPECT_EQ(inner.getPixel(Point(0, 0)), parent.getPixel(Point(10, 20)));

  FullFramePixelBuffer outside(&parent, Rect(200, 200, 210, 210));
  EXPECT_EQ(outside.getWidth(), 0);
  EXPECT_EQ(outside.getHeight(), 0);
  EXPECT_EQ(outside.data, nullptr);

  rfbtest::TestColourMap cm;
  ManagedPixelBuffer withMap(PixelFormat::pal8(), Point(4, 4), &cm);
  FullFramePixelBuffer mapView(&withMap, Rect(1, 1, 2, 2));
  EXPECT_EQ(mapView.getColourMap(), &cm);
}

TEST(PixelBufferTest, DetachAndSetBuffer)
{
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Point(2, 2), nullptr);
  numberBytes(pb);
  // The caller owns the detached block until setBuffer() hands it back. Its 16 bytes are just what
  // a 2 x 2 rectangle needs.
  uint8_t* taken = pb.detachBuffer();
  EXPECT_EQ(pb.data, nullptr);
  EXPECT_EQ(pb.capacity_, 0);
  EXPECT_EQ(pb.stride, 0);
  EXPECT_TRUE(pb.getRect().isEmpty());
  pb.setBuffer(taken, 16, Rect(7, 7, 9, 9));
  EXPECT_TRUE(pb.getRect().equals(Rect(7, 7, 9, 9)));
  EXPECT_EQ(pb.getPixel(Point(8, 7)), 0x08070605u);
}

TEST(PixelBufferTest, OwnedColourMapsAreDeleted)
{
  int deleted = 0;
  {
    ManagedPixelBuffer pb(PixelFormat::pal8(), Point(1, 1), nullptr);
    rfbtest::TestColourMap* a = new rfbtest::TestColourMap(&deleted);
    pb.setColourMap(a, true);
    pb.setColourMap(a, true);  // the same map is kept, not deleted
    EXPECT_EQ(deleted, 0);
    pb.setColourMap(new rfbtest::TestColourMap(&deleted), true);
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(deleted, 2);
  // Lives beyond the final check, so its own destruction cannot disturb the count.
  rfbtest::TestColourMap notOwned(&deleted);
  {
    ManagedPixelBuffer pb(PixelFormat::pal8(), Point(1, 1), nullptr);
    pb.setColourMap(&notOwned, false);
  }
  EXPECT_EQ(deleted, 2);
}

TEST(PixelBufferTest, HidingTheContentsPaintsBlackOnce)
{
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Point(2, 2), nullptr);
  memset(pb.data, 0x55, 16);
  pb.setShowContents(false);
  EXPECT_EQ(pb.getPixel(Point(1, 1)), 0u);
  // Hiding does not block drawing. The 7 marks whether a later call paints again: only the change
  // from shown to hidden does.
  pb.setPixel(Point(1, 1), 7);
  pb.setShowContents(false);  // already hidden: nothing painted
  EXPECT_EQ(pb.getPixel(Point(1, 1)), 7u);
  pb.setShowContents(true);
  EXPECT_EQ(pb.getPixel(Point(1, 1)), 7u);
  pb.setShowContents(false);
  EXPECT_EQ(pb.getPixel(Point(1, 1)), 0u);

  rfbtest::TestColourMap cm;
  ManagedPixelBuffer pal(pal16BE, Point(1, 1), &cm);
  // Black is looked up through the colour map, so hiding need not store a zero pixel.
  pal.setShowContents(false);
  EXPECT_EQ(pal.getPixel(Point(0, 0)), 0x0001u);  // index 0x100, byte-swapped
}

// An image with a different value in each row, drawn relative to the position it is given. The
// buffer takes its format and size from the source and has it draw itself, so swapped rows or a
// wrong size would show.
class StripeSource : public rfb::ImageSource {
public:
  Point size() override { return Point(3, 2); }
  const PixelFormat& format() override { return PixelFormat::rgb565(); }
  void draw(rfb::WritablePixelBuffer* target, const Point& at) override
  {
    target->fillRect(Rect(at.x, at.y, at.x + 3, at.y + 1), 0x1111);
    target->fillRect(Rect(at.x, at.y + 1, at.x + 3, at.y + 2), 0x2222);
  }
};

TEST(PixelBufferTest, BufferFromAnImageSource)
{
  StripeSource source;
  ManagedPixelBuffer pb(&source);
  EXPECT_TRUE(pb.getPF().equal(PixelFormat::rgb565()));
  EXPECT_TRUE(pb.getRect().equals(Rect(0, 0, 3, 2)));
  EXPECT_EQ(pb.getPixel(Point(2, 0)), 0x1111u);
  EXPECT_EQ(pb.getPixel(Point(0, 1)), 0x2222u);
  ManagedPixelBuffer none(nullptr);
  EXPECT_TRUE(none.getRect().isEmpty());
}

}  // namespace
