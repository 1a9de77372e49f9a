/*
 * Reads a fixed memory block to its end, where a further read throws EndOfStream.
 */
#include "lib1/rdr/MemInStream.h"

#include <gtest/gtest.h>

#include "lib1/rdr/Exception.h"

namespace {

TEST(MemInStreamTest, ReadsTheBlockAndEndsThere)
{
  const char data[] = "abc";
  rdr::MemInStream is(data, 3);
  EXPECT_FALSE(is.atEnd());
  EXPECT_EQ(is.readU16(), ('a' << 8) | 'b');
  EXPECT_EQ(is.pos(), 2);
  EXPECT_EQ(is.readU8(), 'c');
  EXPECT_TRUE(is.atEnd());
  try {
    is.readU8();
    FAIL() << "no exception";
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.text, "End of stream");
    EXPECT_STREQ(e.type, "EndOfStream");
  }
  // Passing true below hands this array over to the stream, so the test must not delete it.
  uint8_t* owned = new uint8_t[2]{1, 2};
  rdr::MemInStream is2(owned, 2, true);  // freed with the stream
  EXPECT_EQ(is2.readU16(), 0x0102);
}

}  // namespace
