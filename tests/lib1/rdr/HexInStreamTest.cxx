/*
 * Decodes pairs of hexadecimal digits from an underlying stream into bytes and checks what happens
 * on bad digits, a missing second digit and pairs split between buffers. The memory stream
 * supplies fixed text, while the pipe forces refills in small pieces.
 */
#include "lib1/rdr/HexInStream.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"

namespace {

TEST(HexInStreamTest, DecodesEitherCase)
{
  rdr::MemInStream text("00ABff7e", 8);
  rdr::HexInStream hex(&text);
  EXPECT_EQ(hex.readU8(), 0x00);
  EXPECT_EQ(hex.readU8(), 0xab);
  EXPECT_EQ(hex.readU16(), 0xff7e);
  EXPECT_THROW(hex.readU8(), rdr::EndOfStream);
}

TEST(HexInStreamTest, RefusesAnythingButDigits)
{
  for (const char* bad : {"0a\n1", "0g", "  ", "-1"}) {
    rdr::MemInStream text(bad, static_cast<int>(std::string(bad).size()));
    rdr::HexInStream hex(&text);
    try {
      // The loop can end only through an exception, and reaching the end of the text means that a
      // bad character was let through.
      while (true)
        hex.readU8();
    } catch (rdr::EndOfStream&) {
      ADD_FAILURE() << "accepted " << bad;
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, "Invalid hex digit") << bad;
      EXPECT_STREQ(e.type, "");
    }
  }
}

TEST(HexInStreamTest, OddLengthEndsWithTheUnderlyingEnd)
{
  rdr::MemInStream text("abc", 3);
  rdr::HexInStream hex(&text);
  EXPECT_EQ(hex.readU8(), 0xab);
  // The lone digit c never becomes a byte.
  EXPECT_THROW(hex.readU8(), rdr::EndOfStream);
}

TEST(HexInStreamTest, PairsSplitAcrossUnderlyingBuffersAndCheckpointsMove)
{
  // A pipe with 3-byte buffers puts a digit pair across two of them; the
  // hexadecimal stream checkpoints the pipe as it consumes, so the pipe's
  // consumed buffers are recycled.
  rdr::MemIoStream pipe(nullptr, 16, 3);
  rdr::HexInStream hex(&pipe, 4);
  std::string out;
  std::string text = "48656c6c6f2c20776f726c6421";
  size_t i = 0;
  while (out.size() < 13) {
    // Writing stops when the pipe is full, and the reader below must then make room for the next
    // round.
    while (i < text.size() && pipe.writableBytes() > 0)
      pipe.writeU8(static_cast<uint8_t>(text[i++]));
    while (out.size() < 13 && hex.check(false, 1)) {
      out += static_cast<char>(hex.readU8());
      // A failing check rewinds to the last checkpoint, so without this one characters already
      // appended would be read again.
      hex.checkpoint();
    }
  }
  EXPECT_EQ(out, "Hello, world!");
}

}  // namespace
