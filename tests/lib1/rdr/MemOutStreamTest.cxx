/*
 * Drives a growing in-memory output stream through its whole life: writing, growing, hitting a
 * maximum, clearing, shrinking and giving its array away. Each test checks the distances between
 * data, write position and window end, because those show how much room was allocated and how much
 * may still be used. After the array is handed over the stream holds no data and a null pointer,
 * yet accepts new writes.
 */
#include "lib1/rdr/MemOutStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "lib1/plat/DString.h"
#include "lib1/plat/MBuf.h"
#include "lib1/rdr/Exception.h"

namespace {

std::string contents(const rdr::MemOutStream& os, int len)
{
  return std::string(reinterpret_cast<const char*>(os.data()), static_cast<size_t>(len));
}

TEST(MemOutStreamTest, GrowsStraightToWhatOneWriteNeedsThenDoubles)
{
  // The maximum of 0 means unlimited, which is why writableBytes() reports INT_MAX below.
  rdr::MemOutStream os(-1, 0);
  EXPECT_EQ(os.getEnd() - os.getPtr(), 256);
  std::string block(1000, 'b');
  os.writeBytes(block.data(), 1000);
  EXPECT_EQ(os.getEnd() - os.data(), 1000);  // twice 256 is not enough
  os.writeU8('c');
  EXPECT_EQ(os.getEnd() - os.data(), 2000);
  EXPECT_EQ(os.length(), 1001);
  EXPECT_EQ(contents(os, 1001), block + "c");
  EXPECT_EQ(os.writableBytes(), INT_MAX);
}

TEST(MemOutStreamTest, MaximumSizeIsEnforcedBeforeAnythingIsStored)
{
  rdr::MemOutStream os(4, 10);
  os.writeBytes("0123456789", 10);
  EXPECT_EQ(os.writableBytes(), 0);
  try {
    os.writeU8('x');
    FAIL() << "no exception";
  } catch (rdr::OutStreamFull& e) {
    EXPECT_STREQ(e.text, "OutStream full");
    EXPECT_STREQ(e.type, "OutStreamFull");
  }
  plat::DString s;
  os.takeString(&s);  // the NUL may pass the maximum
  EXPECT_STREQ(s.get(), "0123456789");

  rdr::MemOutStream os2(4, 10);
  os2.writeBytes("abc", 3);
  // 3 + 8 = 11 exceeds the maximum of 10, so the whole write is refused; no part that would fit is
  // stored.
  EXPECT_THROW(os2.writeBytes("12345678", 8), rdr::OutStreamFull);
  EXPECT_EQ(os2.length(), 3);
  EXPECT_EQ(contents(os2, 3), "abc");
  os2.setMaxSize(0);
  os2.writeBytes("12345678", 8);
  EXPECT_EQ(contents(os2, 11), "abc12345678");
}

TEST(MemOutStreamTest, LoweringTheMaximumBelowTheLengthLeavesAnEmptyWindow)
{
  rdr::MemOutStream os(64);
  os.writeBytes("abcdefgh", 8);
  // The 8 bytes stay, but the window end is pulled back to the write position, so even one byte
  // must overrun and meet the new maximum.
  os.setMaxSize(4);
  EXPECT_EQ(os.getEnd(), os.getPtr());
  EXPECT_EQ(os.writableBytes(), 0);
  EXPECT_THROW(os.writeU8(1), rdr::OutStreamFull);
}

TEST(MemOutStreamTest, ReleaseAndReuse)
{
  rdr::MemOutStream os(16);
  os.writeBytes("hello", 5);
  // release() passes ownership to the caller, who must free the array with delete[].
  std::unique_ptr<uint8_t[]> array(os.release());
  EXPECT_EQ(std::memcmp(array.get(), "hello", 5), 0);
  EXPECT_EQ(os.length(), 0);
  EXPECT_EQ(os.data(), nullptr);
  os.writeBytes("again!", 6);
  EXPECT_GE(os.getEnd() - os.data(), 6);
  EXPECT_EQ(contents(os, 6), "again!");
}

TEST(MemOutStreamTest, ClearEmptiesAndKeepsTheArray)
{
  rdr::MemOutStream os(16);
  os.writeBytes("first", 5);
  const uint8_t* array = os.data();
  os.clear();
  EXPECT_EQ(os.length(), 0);
  os.writeBytes("2nd", 3);
  EXPECT_EQ(os.data(), array);
  EXPECT_EQ(contents(os, 3), "2nd");
}

TEST(MemOutStreamTest, ShrinkGivesBackALargerArrayAndKeepsWhatWasWritten)
{
  rdr::MemOutStream os(16, 1000);
  // Doubling 16 gives only 32, so the array grows to exactly the 300 needed.
  os.writeBytes(std::string(300, 'x').data(), 300);
  EXPECT_EQ(os.allocatedBytes(), 300);
  // Not below what was written.
  os.shrink(64);
  EXPECT_EQ(os.allocatedBytes(), 300);
  os.clear();
  os.writeBytes("kept", 4);
  os.shrink(64);
  EXPECT_EQ(os.allocatedBytes(), 64);
  EXPECT_EQ(contents(os, 4), "kept");
  // The maximum still holds past the new array.
  os.writeBytes(std::string(996, 'y').data(), 996);
  // 4 + 996 bytes fill the maximum of 1000 exactly.
  EXPECT_THROW(os.writeBytes("z", 1), rdr::OutStreamFull);
  // A size above the current allocation leaves it alone: shrink() does not grow the array.
  os.shrink(2000);
  EXPECT_EQ(os.allocatedBytes(), 1000);
}

TEST(MemOutStreamTest, TakeBufferHandsOverTheBytes)
{
  plat::MBuf<unsigned char> buf(true);
  buf.assignConcat(3, "old");
  rdr::MemOutStream os(2);
  os.writeBytes("secret", 6);
  os.takeBuffer(&buf);
  ASSERT_EQ(buf.length, 6);
  EXPECT_EQ(std::memcmp(buf.data, "secret", 6), 0);
  EXPECT_EQ(os.length(), 0);
  EXPECT_EQ(os.data(), nullptr);
  os.writeU8(1);
  EXPECT_EQ(os.length(), 1);

  plat::DString s("previous");
  rdr::MemOutStream empty;
  // A stream with nothing written still replaces the old string, with an empty one.
  empty.takeString(&s);
  EXPECT_STREQ(s.get(), "");
}

}  // namespace
