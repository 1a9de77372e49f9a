/*
 * Exercises the reading side of the streams through three sources: a fixed memory block that ends
 * with EndOfStream, a feed stream that releases bytes in chosen steps and throws BlockException
 * when it runs short, and a pipe made of tiny buffers. Much of it turns on the checkpoint: a read
 * that cannot complete goes back there, so a caller can set a checkpoint before a record and retry
 * the whole record once more bytes have arrived.
 */
#include "lib1/rdr/InStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib1/plat/DString.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "tests/lib1/rdr/support/TestStreams.h"

using rdrtest::FeedInStream;

namespace {

// Takes ownership of a string allocated with new[] and frees it after copying the text up to its
// NUL.
std::string take(char* text)
{
  std::unique_ptr<char[]> owned(text);
  return std::string(owned.get());
}

TEST(InStreamTest, IntegersAreBigEndianInBothSignednesses)
{
  const uint8_t data[] = {0xfe, 0x12, 0x34, 0x80, 0x01, 0xde, 0xad, 0xbe, 0xef,
                          0xff, 0xff, 0xff, 0xfe};
  rdr::MemInStream is(data, sizeof(data));
  EXPECT_EQ(is.readU8(), 0xfe);
  EXPECT_EQ(is.readU16(), 0x1234);
  // 0x8001 is 32769 unsigned, and 32769 - 65536 = -32767.
  EXPECT_EQ(is.readS16(), -32767);
  EXPECT_EQ(is.readU32(), 0xdeadbeefu);
  EXPECT_EQ(is.readS32(), -2);
  EXPECT_EQ(is.pos(), 13);
  EXPECT_THROW(is.readU8(), rdr::EndOfStream);
}

TEST(InStreamTest, IntegersSplitAcrossRefillsAreReadWhole)
{
  // The four bytes of a U32 arrive as 1 + 3, a U16 as 1 + 1.
  FeedInStream is(64, 1, true);
  is.feed(std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(is.readU32(), 0x01020304u);
  FeedInStream is2(64, 3, true);
  is2.feed(std::string("\xaa\x01\x02\x03\x04\x05", 6));
  EXPECT_EQ(is2.readU8(), 0xaa);
  EXPECT_EQ(is2.readU16(), 0x0102);
  EXPECT_EQ(is2.readU16(), 0x0304);
  EXPECT_EQ(is2.readS8(), 5);
}

TEST(InStreamTest, ShortRecordRewindsToCheckpoint)
{
  FeedInStream is;
  is.feed(std::string("\x07\x01\x02", 3));
  EXPECT_EQ(is.readU8(), 7);
  is.checkpoint();
  // Only two bytes follow the checkpoint, so four cannot be had and check returns false instead of
  // throwing.
  EXPECT_FALSE(is.check(false, 4));
  EXPECT_EQ(is.pos(), 1);
  EXPECT_EQ(is.readU8(), 1);
  EXPECT_THROW(is.readU32(), rdr::BlockException);
  EXPECT_EQ(is.pos(), 1);  // back at the checkpoint, nothing of the record consumed
  // The bytes 01 and 02 are still buffered after the rewind, so these two complete the integer.
  is.feed(std::string("\x03\x04", 2));
  EXPECT_EQ(is.readU32(), 0x01020304u);
}

TEST(InStreamTest, RewindAndRepositionRespectTheCheckpoint)
{
  const char data[] = "0123456789abcdefghij";
  rdr::MemInStream is(data, 20);
  is.skip(3);
  is.checkpoint();
  is.skip(9);
  // The argument is a position in the whole stream, not an offset from the checkpoint at 3.
  is.reposition(3 + 5);
  EXPECT_EQ(is.pos(), 8);
  EXPECT_EQ(is.readU8(), '8');
  try {
    is.reposition(2);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "Can't reposition before checkpoint");
  }
  is.rewind();
  EXPECT_EQ(is.readU8(), '3');

  // The false makes this feed refuse rewind, even after a single byte.
  FeedInStream file(16, INT_MAX, false);
  file.feed("abc");
  EXPECT_EQ(file.readU8(), 'a');
  try {
    file.rewind();
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "Attempt to rewind a non-rewindable stream");
    EXPECT_STREQ(e.type, "");
  }
}

TEST(InStreamTest, ReadBytesIsInPlaceWhenContiguousAndCopiesOtherwise)
{
  const char data[] = "hello world";
  rdr::MemInStream mem(data, 11);
  char dst[8];
  const uint8_t* p = mem.readBytes(dst, 5);
  // Callers must use the returned pointer: here it points into data and dst is not the place to
  // look.
  EXPECT_EQ(reinterpret_cast<const char*>(p), data);

  // A pipe offers one 3-byte buffer at a time: the bytes are copied.
  rdr::MemIoStream pipe(nullptr, -1, 3);
  pipe.writeBytes("abcdefg", 7);
  p = pipe.readBytes(dst, 7);
  EXPECT_EQ(reinterpret_cast<const char*>(p), dst);
  EXPECT_EQ(std::string(dst, 7), "abcdefg");
}

TEST(InStreamTest, ReadItemsAndSkip)
{
  const char data[] = "aabbccd";
  rdr::MemInStream is(data, 7);
  uint8_t one[2];
  // On entry n is the number of items wanted, on return the number delivered. Seven bytes hold
  // three whole pairs, and the odd d stays unread.
  int n = 10;
  const uint8_t* p = is.readItems(one, 2, &n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 6), "aabbcc");

  // After x, the buffer holds only y, and z lies in the next one. The item that straddles them is
  // copied into one, and the call returns just that item although five were asked for.
  rdr::MemIoStream split(nullptr, -1, 2);
  split.writeBytes("xyz", 3);
  EXPECT_EQ(split.readU8(), 'x');
  n = 5;
  p = split.readItems(one, 2, &n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(p, one);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 2), "yz");

  FeedInStream s(64, 3, true);
  s.feed("0123456789");
  // The skip spans three refills of three bytes and leaves one byte of the third, which is the 8.
  s.skip(8);
  EXPECT_EQ(s.readU8(), '8');
  EXPECT_EQ(s.skipAvailable(100, false), 1);
  // With nothing left the result is 0, not an exception.
  EXPECT_EQ(s.skipAvailable(100, false), 0);
}

TEST(InStreamTest, ReadItemsWithNoItemsIsFatal)
{
  rdr::MemInStream is("ab", 2);
  uint8_t buf[2];
  int n = 0;
  EXPECT_DEATH(is.readItems(buf, 2, &n), "nItems > 0");
}

TEST(InStreamTest, SetPtrOutsideTheWindowIsFatal)
{
  const char data[] = "abcd";
  rdr::MemInStream is(data, 4);
  // Moves the window start to offset 1, so that the block's first byte lies behind it.
  is.readU8();
  const uint8_t* start = reinterpret_cast<const uint8_t*>(data);
  EXPECT_DEATH(is.setPtr(start), "p >= ptr && p <= end");
  EXPECT_DEATH(is.setPtr(start + 5), "lib1/rdr/InStream");
  // The end itself is a legal position and means that all bytes are consumed. The death checks run
  // in a child process, so this stream is still at offset 1.
  is.setPtr(start + 4);
  EXPECT_TRUE(is.atEnd());
}

TEST(InStreamTest, ReadStringHonoursItsMaximum)
{
  struct Case {
    std::string bytes;
    // The largest length accepted, inclusive: with 5, hello passes and a six-byte string is
    // refused. Lengths with the top bit set must be refused too, not taken as negative numbers.
    uint32_t max;
    const char* expect;  // null: StringTooLongException
  } cases[] = {
      {std::string("\0\0\0\0", 4), 0, ""},
      {std::string("\0\0\0\x05hello", 9), 5, "hello"},
      {std::string("\0\0\0\x06hello!", 10), 5, nullptr},
      {std::string("\x80\0\0\x01x", 5), 2048, nullptr},
      {std::string("\xff\xff\xff\xffx", 5), 1024, nullptr},
  };
  for (const Case& c : cases) {
    rdr::MemInStream is(c.bytes.data(), static_cast<int>(c.bytes.size()));
    if (c.expect) {
      EXPECT_EQ(take(is.readString(c.max)), c.expect);
    } else {
      try {
        // The delete[] keeps a wrongly accepted string from leaking.
        delete[] is.readString(c.max);
        ADD_FAILURE() << "accepted with max " << c.max;
      } catch (rdr::StringTooLongException& e) {
        EXPECT_STREQ(e.text, "String exceeds maximum length");
        EXPECT_STREQ(e.type, "StringTooLongException");
        EXPECT_EQ(is.pos(), 4);  // the length stays consumed
      }
    }
  }
}

TEST(InStreamTest, ReadStringThatIsShortRewindsAndCompletesLater)
{
  FeedInStream is;
  // The literal is split because \x04ab would be read as one long hexadecimal escape. The explicit
  // size keeps the leading zero bytes.
  is.feed(std::string("\0\0\0\x04" "ab", 6));
  is.checkpoint();
  EXPECT_THROW(delete[] is.readString(256), rdr::BlockException);
  // The four length bytes are given back as well, so the retry reads the string from its start.
  EXPECT_EQ(is.pos(), 0);
  is.feed("cd");
  EXPECT_EQ(take(is.readString(256)), "abcd");
}

TEST(InStreamTest, ReadString8Forms)
{
  // Three records, each a length byte followed by its text: abc, an empty string, and 255 times z.
  std::string bytes = std::string("\x03") + "abc" + std::string("\0", 1) + "\xff" +
                      std::string(255, 'z');
  rdr::MemInStream is(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(take(is.readString8()), "abc");
  // Holds the longest possible string, 255 bytes, and its NUL.
  char buf[256];
  // The filler exposes a missing NUL when the string is empty.
  std::memset(buf, 'q', sizeof(buf));
  is.readString8Into(buf);
  EXPECT_STREQ(buf, "");
  is.readString8Into(buf);
  EXPECT_EQ(std::string(buf), std::string(255, 'z'));
  EXPECT_THROW(is.readString8Into(buf), rdr::EndOfStream);
}

TEST(InStreamTest, ReadLineStringSplitsLinesAndDropsCarriageReturns)
{
  const char data[] = "ab\r\ncd";
  rdr::MemInStream is(data, 6);
  plat::DString line;
  EXPECT_EQ(is.readLineString(&line, 0), 2);
  EXPECT_STREQ(line.get(), "ab");
  // The end of the data closes a last line that has no line feed. Only a call that finds nothing
  // at all throws.
  EXPECT_EQ(is.readLineString(&line, 0), 2);
  EXPECT_STREQ(line.get(), "cd");
  EXPECT_THROW(is.readLineString(&line, 0), rdr::EndOfStream);

  // Carriage returns are dropped wherever they occur, not just before the line feed, so three
  // characters remain.
  const char inner[] = "x\ry\r\rz\n";
  rdr::MemInStream is2(inner, 7);
  EXPECT_EQ(is2.readLineString(&line, 0), 3);
  EXPECT_STREQ(line.get(), "xyz");
}

TEST(InStreamTest, ReadLineStringMaximum)
{
  std::string text = std::string(10, 'a') + "\n" + std::string(11, 'b') + "\nc\n";
  rdr::MemInStream is(text.data(), static_cast<int>(text.size()));
  plat::DString line;
  EXPECT_EQ(is.readLineString(&line, 10), 10);
  EXPECT_EQ(std::string(line.get()), std::string(10, 'a'));
  EXPECT_THROW(is.readLineString(&line, 10), rdr::StringTooLongException);
  // Reading stopped at the eleventh byte; the rest of that line is unread.
  EXPECT_EQ(is.readLineString(&line, 10), 0);
  EXPECT_EQ(is.readLineString(&line, 10), 1);
  EXPECT_STREQ(line.get(), "c");

  // Long lines grow the buffer past its first 64 bytes.
  std::string longLine(5000, 'L');
  longLine += "\n";
  rdr::MemInStream is2(longLine.data(), static_cast<int>(longLine.size()));
  EXPECT_EQ(is2.readLineString(&line, 0), 5000);
  EXPECT_EQ(std::string(line.get()), std::string(5000, 'L'));
}

TEST(InStreamTest, ReadLineIntoAFixedBuffer)
{
  const char data[] = "ab\r\ncdefgh\nxy";
  rdr::MemInStream is(data, 13);
  char buf[5];
  EXPECT_EQ(is.readLine(buf, 5), 2);
  EXPECT_STREQ(buf, "ab");
  std::memset(buf, '#', sizeof(buf));
  EXPECT_EQ(is.readLine(buf, 5), 5);  // full: no NUL stored
  // A result equal to the buffer size means there is no terminator, so the text must be taken by
  // length. The next call goes on with the h.
  EXPECT_EQ(std::string(buf, 5), "cdefg");
  EXPECT_EQ(is.readLine(buf, 5), 1);
  EXPECT_STREQ(buf, "h");
  EXPECT_EQ(is.readLine(buf, 5), 2);  // the data ends without a line feed
  EXPECT_STREQ(buf, "xy");
  EXPECT_THROW(is.readLine(buf, 5), rdr::EndOfStream);
}

TEST(InStreamTest, ReadUInt32BelowRejectsBiasedValues)
{
  // For n = 3 the threshold is 2^32 mod 3 = 1: the value 0 is rejected.
  const uint8_t data[] = {0, 0, 0, 0, 0, 0, 0, 7};
  rdr::MemInStream is(data, 8);
  // The 0 is below the threshold and dropped, so 7 is used and gives 1.
  EXPECT_EQ(is.readUInt32Below(3), 7u % 3);
  EXPECT_EQ(is.pos(), 8);

  // After nine rejected values the ninth is used.
  uint8_t zeros[40] = {};
  rdr::MemInStream z(zeros, 40);
  EXPECT_EQ(z.readUInt32Below(3), 0u);
  // Nine values of four bytes were taken, and the tenth is left unread.
  EXPECT_EQ(z.pos(), 36);

  const uint8_t any[] = {0xff, 0xff, 0xff, 0xfe};
  rdr::MemInStream a(any, 4);
  // A bound of 0 returns the raw value, with no reduction.
  EXPECT_EQ(a.readUInt32Below(0), 0xfffffffeu);
}

TEST(InStreamTest, EmptyWindowReportedAsDataIsAnError)
{
  // A buffer filled from checkpoint to end cannot take the next byte.
  FeedInStream is(4);
  is.feed("abcdef");
  // Pins the first four bytes, which fill the whole buffer, so e has nowhere to go once they are
  // consumed.
  is.checkpoint();
  is.skip(4);
  try {
    is.readU8();
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "InStream overrun: buffer size exceeded");
    EXPECT_STREQ(e.type, "");
  }
}

}  // namespace
