#include "lib1/plat/MBuf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "lib1/plat/Exception.h"

namespace {

using Buf = plat::MBuf<unsigned char>;

void fill(Buf& b, int n, unsigned char value)
{
  b.resize(n);
  if (n > 0)
    std::memset(b.data, value, n);
}

// Bytes [from, to) of the array the buffer holds, which after a shrink in
// place is longer than its length.
bool allZero(const unsigned char* p, int from, int to)
{
  for (int i = from; i < to; i++) {
    if (p[i] != 0)
      return false;
  }
  return true;
}

bool allEqual(const unsigned char* p, int n, unsigned char value)
{
  for (int i = 0; i < n; i++) {
    if (p[i] != value)
      return false;
  }
  return true;
}

TEST(MBuf, StartsEmptyWithWipeFlag)
{
  Buf a;
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_TRUE(a.wipe);
  Buf b(false);
  EXPECT_FALSE(b.wipe);
}

// A 300-byte buffer given new lengths: below 128 and modest shrinks reuse the
// array, a shrink below half to 128 or more and any growth reallocate.
TEST(MBuf, ReallocationThresholds)
{
  struct Case {
    int newLength;
    bool inPlace;
  } cases[] = {
      {300, true}, {200, true}, {150, true}, {149, false}, {140, false},
      {128, false}, {127, true}, {100, true}, {0, true}, {301, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("new length " + std::to_string(c.newLength));
    for (int op = 0; op < 3; op++) {
      SCOPED_TRACE(op == 0 ? "resize" : op == 1 ? "assign" : "assignConcat");
      Buf b;
      fill(b, 300, 0xAA);
      unsigned char* old = b.data;
      unsigned char src[400];
      std::memset(src, 0x55, sizeof src);
      if (op == 0) {
        b.resize(c.newLength);
      } else if (op == 1) {
        Buf other(false);
        fill(other, c.newLength, 0x55);
        b.assign(other);
      } else {
        b.assignConcat(c.newLength, src);
      }
      EXPECT_EQ(b.length, c.newLength);
      if (c.inPlace) {
        EXPECT_EQ(b.data, old);
        // The dropped tail is zeroed; the array is still ours to read.
        EXPECT_TRUE(allZero(old, c.newLength, 300));
      } else if (op != 2) {
        // The new array exists before the old one is released, so it
        // cannot come back at the same address.
        EXPECT_NE(b.data, old);
      }
      if (c.newLength > 0 && op == 0) {
        EXPECT_TRUE(allEqual(b.data, c.newLength < 300 ? c.newLength : 300, 0xAA));
      }
      if (c.newLength > 0 && op != 0) {
        EXPECT_TRUE(allEqual(b.data, c.newLength, 0x55));
      }
    }
  }
}

TEST(MBuf, ShrinkInPlaceLeavesTailAloneWithoutWipe)
{
  Buf b(false);
  fill(b, 300, 0xAA);
  unsigned char* old = b.data;
  b.resize(100);
  ASSERT_EQ(b.data, old);
  EXPECT_TRUE(allEqual(old, 300, 0xAA));
}

// After a shrink in place the array is larger than the length: growing back
// counts from the length, so it reallocates and keeps what was held.
TEST(MBuf, GrowingAfterShrinkInPlaceReallocates)
{
  Buf b;
  fill(b, 300, 0xAA);
  unsigned char* old = b.data;
  b.resize(100);
  ASSERT_EQ(b.data, old);
  b.resize(200);
  EXPECT_NE(b.data, old);
  EXPECT_EQ(b.length, 200);
  EXPECT_TRUE(allEqual(b.data, 100, 0xAA));
}

TEST(MBuf, SmallBufferNeverReleasesItsArray)
{
  Buf b;
  fill(b, 127, 0x11);
  unsigned char* old = b.data;
  for (int n : {126, 64, 1, 0}) {
    b.resize(n);
    EXPECT_EQ(b.data, old);
    EXPECT_TRUE(allZero(old, n, 127));
  }
  b.resize(1);
  EXPECT_NE(b.data, old);
}

TEST(MBuf, AssignWithMinSize)
{
  Buf other;
  fill(other, 16, 0x42);
  Buf b;
  b.assign(other, 32);
  EXPECT_EQ(b.length, 32);
  EXPECT_TRUE(allEqual(b.data, 16, 0x42));
  // The copy is independent of its source.
  other.data[0] = 0;
  EXPECT_EQ(b.data[0], 0x42);

  // A shorter minimum than the source does not cut the copy.
  Buf c;
  c.assign(other, 4);
  EXPECT_EQ(c.length, 16);

  // Nothing from an empty source with a negative minimum.
  Buf empty;
  c.assign(empty, -5);
  EXPECT_EQ(c.length, 0);

  Buf d;
  d.assign(empty);
  EXPECT_EQ(d.length, 0);
  EXPECT_EQ(d.data, nullptr);
}

TEST(MBuf, AssignFromItself)
{
  Buf b;
  fill(b, 20, 0x33);
  b.assign(b, 64);
  EXPECT_EQ(b.length, 64);
  EXPECT_TRUE(allEqual(b.data, 20, 0x33));
  b.assign(b);
  EXPECT_EQ(b.length, 64);
  EXPECT_TRUE(allEqual(b.data, 20, 0x33));
}

TEST(MBuf, AssignConcatJoinsRangesAndSkipsEmptyOnes)
{
  Buf b;
  b.assignConcat(3, "abc", 0, "zzz", 2, "de", -4, "zzz");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.length), "abcde");

  b.assignConcat(1, "x", 2, "yz", 3, "123", 1, "!");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.length), "xyz123!");

  b.assignConcat(0, nullptr);
  EXPECT_EQ(b.length, 0);
}

// A negative length is skipped when copying; counting it would make the
// buffer shorter than the ranges written into it.
TEST(MBuf, AssignConcatNegativeLengthDoesNotShrinkBuffer)
{
  Buf b;
  unsigned char big[200];
  std::memset(big, 0x77, sizeof big);
  b.assignConcat(200, big, -150, big, 10, big);
  EXPECT_EQ(b.length, 210);
  EXPECT_TRUE(allEqual(b.data, 210, 0x77));
}

TEST(MBuf, AssignConcatLengthOverflowThrows)
{
  Buf b;
  fill(b, 8, 0x01);
  char c = 0;
  EXPECT_THROW(b.assignConcat(INT_MAX, &c, INT_MAX, &c), plat::AssertionFail);
  EXPECT_EQ(b.length, 8);
}

TEST(MBuf, ClearAndSwap)
{
  Buf a;
  fill(a, 10, 0x01);
  Buf b(false);
  fill(b, 20, 0x02);
  unsigned char* aData = a.data;
  unsigned char* bData = b.data;
  a.swap(b);
  EXPECT_EQ(a.data, bData);
  EXPECT_EQ(a.length, 20);
  EXPECT_FALSE(a.wipe);
  EXPECT_EQ(b.data, aData);
  EXPECT_EQ(b.length, 10);
  EXPECT_TRUE(b.wipe);

  b.clear();
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.length, 0);
  EXPECT_TRUE(b.wipe);
}

}  // namespace
