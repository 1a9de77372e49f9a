// The stream form of a region: layout, round trips, restartable reading and
// the refusal of malformed or oversized regions.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/rfb/Region.h"
#include "tests/lib2/rfb/support/RegionCheck.h"

namespace {

// Copies the bytes out, since the stream's buffer goes away with os when this returns.
std::vector<uint8_t> written(const Region& r)
{
  rdr::MemOutStream os;
  r.write(os);
  return std::vector<uint8_t>(os.data(), os.data() + os.length());
}

// High byte first, which is the order the stream uses. Only the low 16 bits of x are kept, so -1
// becomes 0xff 0xff and 10 becomes 0x00 0x0a.
void put16(std::vector<uint8_t>& v, int x)
{
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

// Builds the stream form by hand, independently of Region::write: the count, the extents, then the
// boxes, each box as x1, y1, x2, y2. That makes a 10-byte header plus 8 bytes a box. Nothing is
// checked here, so the refusal test can use it to encode regions that contradict themselves.
std::vector<uint8_t> encode(int count, const Box& ext, const std::vector<Box>& boxes)
{
  std::vector<uint8_t> v;
  put16(v, count);
  for (const Box& b : std::vector<Box>{ext}) {
    put16(v, b.x1);
    put16(v, b.y1);
    put16(v, b.x2);
    put16(v, b.y2);
  }
  for (const Box& b : boxes) {
    put16(v, b.x1);
    put16(v, b.y1);
    put16(v, b.x2);
    put16(v, b.y2);
  }
  return v;
}

TEST(RegionStreamTest, Layout)
{
  // A single rectangle is fully described by its extents, so the count is 1 but no box follows and
  // the stream form ends after 10 bytes.
  EXPECT_EQ(written(Region(Box(0, 0, 10, 10))),
            (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x0a}));
  Region two;
  two.fromRects({Rect(-1, 0, 1, 1), Rect(3, 0, 4, 1)});
  EXPECT_EQ(written(two), encode(2, Box(-1, 0, 4, 1), {Box(-1, 0, 1, 1), Box(3, 0, 4, 1)}));
  // Byte 2 follows the two count bytes and is the high byte of the extents' x1, here -1.
  EXPECT_EQ(written(two)[2], 0xff);  // negative coordinates in two's complement
  Region empty;
  empty.setRect(Box(7, 8, 9, 10));
  empty.clear();
  // An empty region still writes its degenerate extents: clearing the box at 7,8 leaves 7,8 to 7,8
  // and not zeros.
  EXPECT_EQ(written(empty), encode(0, Box(7, 8, 7, 8), {}));
}

TEST(RegionStreamTest, RandomRegionsRoundTrip)
{
  std::mt19937 rng(3);
  for (int iter = 0; iter < 200; iter++) {
    Region r;
    // The number of rectangles asked for runs from 0 to 11, so empty regions make the round trip
    // too.
    r.fromRects(rfbtest::randomRects(rng, iter % 12, -30000, 30000));
    std::vector<uint8_t> bytes = written(r);
    rdr::MemInStream is(bytes.data(), static_cast<int>(bytes.size()));
    // Starts out non-empty, so the read has to replace old contents, even with an empty region.
    Region back(Box(1, 1, 2, 2));
    back.read(is);
    ASSERT_TRUE(back.equals(r)) << rfbtest::describe(rfbtest::boxesOf(r));
    ASSERT_EQ(rfbtest::regionFault(back), "");
    EXPECT_EQ(back.readIndex, -1);
  }
}

// The reader waits for data box by box and changes nothing until the whole
// region has arrived.
TEST(RegionStreamTest, ReadResumesAfterTheStreamRanDry)
{
  Region five;
  five.fromRects({Rect(0, 0, 1, 1), Rect(2, 0, 3, 1), Rect(4, 0, 5, 1), Rect(0, 2, 1, 3), Rect(2, 2, 3, 3)});
  ASSERT_EQ(five.numRects(), 5);
  std::vector<uint8_t> bytes = written(five);

  rdr::MemIoStream pipe;
  Region r(Box(100, 100, 101, 101));
  Region before(r);
  // Header and three boxes, then half of the fourth.
  size_t cut = 10 + 3 * 8 + 4;
  // The cut falls at byte 38 of 50, in the middle of the fourth box.
  pipe.writeBytes(bytes.data(), static_cast<int>(cut));
  pipe.flush();
  EXPECT_THROW(r.read(pipe), rdr::BlockException);
  // While a read is pending, readIndex counts the boxes taken in completely; -1 means that no read
  // is under way.
  EXPECT_EQ(r.readIndex, 3);
  EXPECT_TRUE(r.equals(before));
  EXPECT_THROW(r.read(pipe), rdr::BlockException);  // nothing new: still waiting
  EXPECT_EQ(r.readIndex, 3);
  // Sending goes on from the middle of the fourth box, so its first four bytes must still be
  // waiting in the pipe after the two failed attempts.
  pipe.writeBytes(bytes.data() + cut, static_cast<int>(bytes.size() - cut));
  pipe.flush();
  r.read(pipe);
  EXPECT_EQ(r.readIndex, -1);
  EXPECT_TRUE(r.equals(five));

  // A header cut short is read again from its start.
  rdr::MemIoStream pipe2;
  pipe2.writeBytes(bytes.data(), 5);
  pipe2.flush();
  Region h;
  EXPECT_THROW(h.read(pipe2), rdr::BlockException);
  // Five bytes are half of the header, so no box reading has begun and the index stays at -1.
  EXPECT_EQ(h.readIndex, -1);
  pipe2.writeBytes(bytes.data() + 5, static_cast<int>(bytes.size() - 5));
  pipe2.flush();
  h.read(pipe2);
  EXPECT_TRUE(h.equals(five));
}

TEST(RegionStreamTest, MalformedRegionsAreRefusedAndChangeNothing)
{
  // The boxes of a sound region are non-empty, sorted by band and then by x, and share one top and
  // bottom within a band; the extents are their exact bounding box. For example, with boxes ending
  // at x 9, extents ending at 10 or at 8 are both refused.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty region with extents", encode(0, Box(0, 0, 5, 5), {})},
      {"one empty rectangle", encode(1, Box(0, 0, 0, 5), {})},
      {"empty box", encode(2, Box(0, 0, 9, 1), {Box(0, 0, 2, 1), Box(5, 0, 5, 1)})},
      {"overlapping boxes", encode(2, Box(0, 0, 9, 1), {Box(0, 0, 4, 1), Box(3, 0, 9, 1)})},
      {"boxes out of order in a band", encode(2, Box(0, 0, 9, 1), {Box(5, 0, 9, 1), Box(0, 0, 2, 1)})},
      {"uneven band", encode(2, Box(0, 0, 9, 2), {Box(0, 0, 2, 1), Box(5, 0, 9, 2)})},
      {"bands overlapping", encode(2, Box(0, 0, 9, 3), {Box(0, 0, 2, 2), Box(5, 1, 9, 3)})},
      {"bands out of order", encode(2, Box(0, 0, 9, 6), {Box(0, 5, 2, 6), Box(5, 0, 9, 1)})},
      {"extents too large", encode(2, Box(0, 0, 10, 1), {Box(0, 0, 2, 1), Box(5, 0, 9, 1)})},
      {"extents too small", encode(2, Box(0, 0, 8, 1), {Box(0, 0, 2, 1), Box(5, 0, 9, 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r;
    r.fromRects({Rect(1, 1, 2, 2), Rect(5, 5, 6, 6)});
    Region before(r);
    rdr::MemInStream is(c.bytes.data(), static_cast<int>(c.bytes.size()));
    EXPECT_THROW(r.read(is), plat::Exception);
    EXPECT_TRUE(r.equals(before));
    EXPECT_EQ(r.readIndex, -1);
    // The next region on a fresh stream reads normally.
    std::vector<uint8_t> good = written(before);
    rdr::MemInStream is2(good.data(), static_cast<int>(good.size()));
    Region again(Box(0, 0, 1, 1));
    again.read(is2);
    EXPECT_TRUE(again.equals(before));
  }
  // Touching boxes and equal neighbouring bands are sound, only not merged.
  for (const std::vector<uint8_t>& ok :
       {encode(2, Box(0, 0, 9, 1), {Box(0, 0, 5, 1), Box(5, 0, 9, 1)}),
        encode(2, Box(0, 0, 9, 2), {Box(0, 0, 9, 1), Box(0, 1, 9, 2)})}) {
    rdr::MemInStream is(ok.data(), static_cast<int>(ok.size()));
    Region r;
    EXPECT_NO_THROW(r.read(is));
    // The reader takes the boxes as they come: 0 to 5 and 5 to 9 stay two boxes, although a union
    // would make them one.
    EXPECT_EQ(r.numRects(), 2);
  }
}

TEST(RegionStreamTest, RegionsBeyondTheCountFieldAreRefused)
{
  // 256 bands of 256 boxes each; the count field holds one fewer.
  std::vector<Box> grid;
  // Boxes sit on even coordinates with a one-pixel gap on each side, so no two touch. The last one
  // spans 510 to 511, which gives the extents of 511.
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++)
      grid.push_back(Box(static_cast<int16_t>(2 * x), static_cast<int16_t>(2 * y), static_cast<int16_t>(2 * x + 1),
                         static_cast<int16_t>(2 * y + 1)));
  Region r;
  r.setRects(Box(0, 0, 511, 511), static_cast<int>(grid.size()), grid.data());
  ASSERT_EQ(r.numRects(), 65536);
  rdr::MemOutStream os;
  EXPECT_THROW(r.write(os), plat::Exception);
  // The refusal comes before the first byte, so no partial region ends up in the stream.
  EXPECT_EQ(os.length(), 0);

  // Leaving out the last box gives the largest count that fits. The extents still hold, because
  // the other bands reach x 511 and the last band still reaches y 511.
  r.setRects(Box(0, 0, 511, 511), 65535, grid.data());
  std::vector<uint8_t> bytes = written(r);
  EXPECT_EQ(bytes.size(), 10u + 65535u * 8u);
  rdr::MemInStream is(bytes.data(), static_cast<int>(bytes.size()));
  Region back;
  back.read(is);
  EXPECT_TRUE(back.equals(r));
}

}  // namespace
