/*
 * Checks the exact bytes that OutStreamV4 produces over in-memory sinks. Each frame is a two-byte
 * big-endian header followed by payload: the top bit marks the last frame of a message and the low
 * 15 bits give the payload length. A message is opened with startMsg, filled by writes and closed
 * with endMsg, while a flush in between closes the current frame without the last mark. The tests
 * compare raw output or reduce it to length and flag pairs.
 */
#include "lib1/rdr/FramedOutStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"
#include "tests/lib1/rdr/support/TestStreams.h"

namespace {

// The length is a parameter because os is const here, while the length() that streams override is
// not.
std::vector<uint8_t> bytes(const rdr::MemOutStream& os, int len)
{
  return std::vector<uint8_t>(os.data(), os.data() + len);
}

// The frames of a V4 byte sequence as (length, last) pairs; checks that the
// payload lengths add up.
std::vector<std::pair<int, bool>> frames(const std::vector<uint8_t>& b)
{
  // For 80 01 78 this yields the single pair (1, true). A truncated payload pushes i beyond the
  // size and a stray byte leaves it short, so the final comparison catches both.
  std::vector<std::pair<int, bool>> out;
  size_t i = 0;
  while (i + 2 <= b.size()) {
    int h = (b[i] << 8) | b[i + 1];
    out.push_back({h & 0x7fff, (h & 0x8000) != 0});
    i += 2 + static_cast<size_t>(h & 0x7fff);
  }
  EXPECT_EQ(i, b.size()) << "bytes after the last frame";
  return out;
}

std::string what(const plat::Exception& e)
{
  return std::string(e.type) + ": " + e.text;
}

TEST(FramedOutStreamTest, EmptyMessageIsOneLastHeader)
{
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  out.endMsg(false);
  EXPECT_EQ(bytes(mem, mem.length()), (std::vector<uint8_t>{0x80, 0x00}));
  EXPECT_EQ(out.length(), 0);
}

TEST(FramedOutStreamTest, LongMessageSplitsAt32766)
{
  rdr::MemOutStream mem(50000);
  rdr::OutStreamV4 out(&mem);
  std::vector<uint8_t> body(40000);
  // The period of 253 does not divide 32766, so the second frame starts at value 129 and a shifted
  // or repeated block would not match.
  for (size_t i = 0; i < body.size(); i++)
    body[i] = static_cast<uint8_t>(i % 253);
  out.startMsg();
  out.writeBytes(body.data(), 40000);
  EXPECT_EQ(out.length(), 40000);
  out.endMsg(false);
  std::vector<uint8_t> wire = bytes(mem, mem.length());
  // A wrong size has to stop the test, since the lines below index deep into wire.
  ASSERT_EQ(wire.size(), 40004u);
  // 0x7ffe is 32766 with the top bit clear. The remaining 40000 - 32766 = 7234 bytes are 0x1c42,
  // which the last mark turns into 0x9c42.
  EXPECT_EQ(wire[0], 0x7f);
  EXPECT_EQ(wire[1], 0xfe);
  EXPECT_EQ(wire[2 + 32766], 0x9c);
  EXPECT_EQ(wire[3 + 32766], 0x42);
  EXPECT_TRUE(std::equal(body.begin(), body.begin() + 32766, wire.begin() + 2));
  EXPECT_TRUE(std::equal(body.begin() + 32766, body.end(), wire.begin() + 32770));
}

TEST(FramedOutStreamTest, FlushMidMessageEmitsANonLastFrame)
{
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  out.writeBytes("0123456789", 10);
  out.flush();
  out.flush();  // nothing new: no frame
  out.writeU8('x');
  out.endMsg(true);
  std::vector<uint8_t> expect = {0x00, 0x0a, '0', '1', '2', '3', '4', '5', '6', '7',
                                 '8',  '9',  0x80, 0x01, 'x'};
  EXPECT_EQ(bytes(mem, mem.length()), expect);
  // Only payload counts, 10 + 1, although 15 bytes went out with the two headers.
  EXPECT_EQ(out.length(), 11);
}

TEST(FramedOutStreamTest, FramesAreCutWhereTheUnderlyingWindowEnds)
{
  // The sink offers 100-byte windows: each frame holds what fits behind its
  // header, and an integer never straddles two frames.
  rdrtest::SinkOutStream sink(100);
  rdr::OutStreamV4 out(&sink);
  out.startMsg();
  std::string body(250, 'b');
  out.writeBytes(body.data(), 250);
  out.skip(1);  // 43 bytes of room left in the third frame: ten integers
  for (int i = 0; i < 24; i++)
    out.writeU32(0x01020304);
  out.endMsg(false);
  std::vector<std::pair<int, bool>> f = frames(sink.bytes());
  // The 250 bytes split as 98 + 98 + 54. The skipped byte makes the third frame 55, ten integers
  // bring it to 95, and the other fourteen fill the last frame with 56.
  std::vector<std::pair<int, bool>> expect = {{98, false}, {98, false}, {95, false}, {56, true}};
  EXPECT_EQ(f, expect);
  EXPECT_EQ(out.length(), 250 + 1 + 96);
}

TEST(FramedOutStreamTest, MisuseIsReported)
{
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  try {
    // The error names endFrame, because a write without an open frame fails there.
    out.writeU8(1);  // outside a message
    FAIL();
  } catch (rdr::FrameException& e) {
    EXPECT_EQ(what(e), "FrameException: FramedOutStream::endFrame: not in frame");
  }
  try {
    out.endMsg(false);
    FAIL();
  } catch (rdr::FrameException& e) {
    EXPECT_EQ(what(e), "FrameException: FramedOutStream::endMsg: not in frame");
  }
  out.startMsg();
  try {
    out.startMsg();
    FAIL();
  } catch (rdr::FrameException& e) {
    EXPECT_EQ(what(e), "FrameException: FramedOutStream::startMsg: already in msg");
  }
  // The refused startMsg left the first message open, so this endMsg succeeds. The two bytes in
  // mem are its empty frame, and the failed calls added nothing.
  out.endMsg(false);
  EXPECT_EQ(mem.length(), 2);
}

TEST(FramedOutStreamTest, StartWithoutUnderlyingIsFatal)
{
  // Constructing with a null stream is accepted; only starting a message aborts.
  rdr::OutStreamV4 out(nullptr);
  EXPECT_DEATH(out.startMsg(), "underlying");
}

TEST(FramedOutStreamTest, SetUnderlyingAbandonsTheMessage)
{
  rdr::MemOutStream a, b;
  rdr::OutStreamV4 out(&a);
  out.startMsg();
  out.writeBytes("abc", 3);
  out.setUnderlying(&b);
  EXPECT_EQ(a.length(), 0);  // nothing of the open frame was committed
  EXPECT_FALSE(out.inMessage());
  out.startMsg();
  out.writeU8('z');
  out.endMsg(false);
  EXPECT_EQ(bytes(b, b.length()), (std::vector<uint8_t>{0x80, 0x01, 'z'}));
  EXPECT_EQ(out.bottom(), &b);
}

TEST(FramedOutStreamTest, QueriesForwardToTheUnderlyingStream)
{
  rdr::MemOutStream mem(16, 100);
  rdr::OutStreamV4 out(&mem);
  // Two of the 100 bytes are reserved for a frame header.
  EXPECT_EQ(out.writableBytes(), 98);
  EXPECT_EQ(out.bottom(), &mem);
  EXPECT_EQ(out.bufferedBytes(), 0);
  EXPECT_FALSE(out.shutdownWrite());
  // A limit below the header size must give 0, not a negative count.
  rdr::MemOutStream tiny(16, 1);
  rdr::OutStreamV4 out2(&tiny);
  EXPECT_EQ(out2.writableBytes(), 0);
}

TEST(FramedOutStreamTest, LengthKeepsCountingPast2GiB)
{
  // A long-lived channel writes more than 2^31 payload bytes; the running
  // total wraps instead of overflowing.
  struct Discard : rdr::OutStream {
    Discard() : buf(65536) { ptr = buf.data(); end = ptr + buf.size(); }
    int length() override { return 0; }
    int writableBytes() override { return 0; }
    // Hands out the same buffer again on each call, so gigabytes pass through 64 KiB. The result
    // is the number of whole items that fit, capped at nItems.
    int overrun(int itemSize, int nItems) override
    {
      ptr = buf.data();
      return std::min(nItems, static_cast<int>(buf.size()) / itemSize);
    }
    std::vector<uint8_t> buf;
  } discard;
  rdr::OutStreamV4 out(&discard);
  const int chunk = 1 << 24;
  const int chunks = 129;  // 2^31 + 2^24 bytes
  out.startMsg();
  for (int i = 0; i < chunks; i++)
    out.skip(chunk);
  // The product 2164260864 exceeds INT_MAX but fits in 32 unsigned bits, so it is computed
  // unsigned.
  uint32_t expect = static_cast<uint32_t>(chunk) * chunks;
  EXPECT_EQ(static_cast<uint32_t>(out.length()), expect);
  out.endMsg(false);
  EXPECT_EQ(static_cast<uint32_t>(out.length()), expect);
  EXPECT_LT(out.length(), 0);  // the signed view has wrapped
}

}  // namespace
