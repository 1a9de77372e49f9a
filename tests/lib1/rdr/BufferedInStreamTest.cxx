/*
 * Drives a buffered input stream through a feed that hands over bytes in small pieces, to pin how
 * refills treat the buffer. The tests cover records larger than the buffer, rewinding to a
 * checkpoint after bytes have moved, running out of data before and after the end, and the trace
 * output.
 */
#include "lib1/rdr/BufferedInStream.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/rdr/Exception.h"
#include "tests/lib1/rdr/support/TestStreams.h"

using rdrtest::FeedInStream;

namespace {

TEST(BufferedInStreamTest, RecordLongerThanTheBufferNeedsANonRewindableStream)
{
  std::string record = "0123456789abcdefghij";
  FeedInStream rewindable(16, 4, true);
  rewindable.feed(record);
  rewindable.checkpoint();
  char buf[20];
  try {
    rewindable.readBytes(buf, 20);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "InStream overrun: buffer size exceeded");
  }
  EXPECT_EQ(rewindable.fills, 4);  // 16 bytes buffered, then no room

  // Same sizes as above; without rewinding, bytes already read need not be kept, so 20 bytes pass
  // through a buffer of 16.
  FeedInStream file(16, 4, false);
  file.feed(record);
  const uint8_t* p = file.readBytes(buf, 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 20), record);
  EXPECT_EQ(file.pos(), 20);
}

TEST(BufferedInStreamTest, RefillKeepsEverythingFromTheCheckpoint)
{
  FeedInStream is(8, 3, true);
  is.feed("abcdefgh");
  EXPECT_EQ(is.readU8(), 'a');
  EXPECT_EQ(is.readU8(), 'b');
  is.checkpoint();
  EXPECT_EQ(is.readU32(), ('c' << 24) | ('d' << 16) | ('e' << 8) | 'f');
  // From the checkpoint at 2 up to position 10 there are 8 bytes, c to j, which exactly fill the
  // buffer.
  is.feed("ijkl");
  // The buffer moves its bytes from the checkpoint to its start; positions
  // stay those of the stream.
  EXPECT_EQ(is.readU32(), ('g' << 24) | ('h' << 16) | ('i' << 8) | 'j');
  EXPECT_EQ(is.pos(), 10);
  is.rewind();
  EXPECT_EQ(is.pos(), 2);
  EXPECT_EQ(is.readU8(), 'c');
}

TEST(BufferedInStreamTest, NoDataIsReportedNotWaitedFor)
{
  FeedInStream is(8);
  EXPECT_FALSE(is.check(false, 1));
  EXPECT_THROW(is.readU8(), rdr::BlockException);
  // Closing turns "nothing yet" into "nothing more", hence the different exception.
  is.close();
  EXPECT_THROW(is.readU8(), rdr::EndOfStream);
}

TEST(BufferedInStreamTest, TraceDumpsEveryRefill)
{
  FeedInStream is(64);
  is.trace = true;
  is.feed("AB");
  testing::internal::CaptureStderr();
  is.readU16();
  std::string dump = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dump.substr(0, 11), " <-- 41 42 ");
  EXPECT_EQ(dump.substr(dump.size() - 3), "AB\n");
}

}  // namespace
