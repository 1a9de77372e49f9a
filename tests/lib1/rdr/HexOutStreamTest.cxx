/*
 * Encodes bytes as pairs of lower-case hexadecimal digits into an underlying stream. Encoded text
 * is expected below only after a flush, and the last test decodes the output with HexInStream to
 * prove the round trip.
 */
#include "lib1/rdr/HexOutStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "lib1/rdr/HexInStream.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "tests/lib1/rdr/support/TestStreams.h"

namespace {

std::string text(const rdr::MemOutStream& os)
{
  // The size comes from the write pointer, so it covers just what has been written to the memory
  // stream.
  size_t n = static_cast<size_t>(os.getPtr() - os.data());
  return std::string(reinterpret_cast<const char*>(os.data()), n);
}

TEST(HexOutStreamTest, LowerCaseHighNibbleFirst)
{
  rdr::MemOutStream mem;
  rdr::HexOutStream hex(&mem);
  hex.writeU8(0x00);
  hex.writeU8(0xab);
  hex.writeU8(0xff);
  EXPECT_EQ(mem.length(), 0);
  hex.flush();
  EXPECT_EQ(text(mem), "00abff");
  // The count is of bytes put in, three, and not of the six characters produced.
  EXPECT_EQ(hex.length(), 3);
  EXPECT_EQ(hex.bottom(), &mem);
  // Each byte needs two characters below, which halves the room.
  EXPECT_EQ(hex.writableBytes(), INT_MAX / 2);
  EXPECT_FALSE(hex.shutdownWrite());
}

TEST(HexOutStreamTest, DestroyedWithoutFlushWritesNothing)
{
  rdr::MemOutStream mem;
  {
    // The inner scope destroys the encoder before mem is inspected.
    rdr::HexOutStream hex(&mem);
    hex.writeBytes("secret", 6);
  }
  EXPECT_EQ(mem.length(), 0);
}

TEST(HexOutStreamTest, EncodesThroughAnUnderlyingWindowOfAnySize)
{
  // Windows of 3 characters: one pair at a time, and an odd byte of room is
  // left for the next window.
  rdrtest::SinkOutStream sink(3);
  rdr::HexOutStream hex(&sink, 16);
  std::string data;
  // As 13 is odd, the first 256 steps modulo 256 produce every byte value once.
  for (int i = 0; i < 300; i++)
    data += static_cast<char>(i * 13);
  hex.writeBytes(data.data(), static_cast<int>(data.size()));
  hex.flush();
  std::vector<uint8_t> got = sink.bytes();
  std::string chars(got.begin(), got.end());
  ASSERT_EQ(chars.size(), 600u);
  rdr::MemInStream back(chars.data(), 600);
  rdr::HexInStream dec(&back);
  std::string round(300, 0);
  const uint8_t* p = dec.readBytes(&round[0], 300);
  // Compare through p, since readBytes may return a pointer into the stream's own buffer and leave
  // round untouched.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 300), data);
}

}  // namespace
