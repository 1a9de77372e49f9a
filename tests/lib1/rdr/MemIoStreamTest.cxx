#include "lib1/rdr/MemIoStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib1/rdr/Exception.h"

namespace {

std::string pattern(size_t n, int seed = 0)
{
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 251);
  return s;
}

std::string readN(rdr::MemIoStream& io, int n)
{
  std::string out(static_cast<size_t>(n), 0);
  const uint8_t* p = io.readBytes(&out[0], n);
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// Both sides have a skip; the tests mean the reader's.
void skipIn(rdr::MemIoStream& io, int n)
{
  static_cast<rdr::InStream&>(io).skip(n);
}

struct Recorder : rdr::MemIoStream::Callback {
  void dataAvailable(rdr::MemIoStream* s) override
  {
    data++;
    if (drainOnData) {
      // Checkpoint after every run: a failing check rewinds to the last one.
      while (s->check(false, 1)) {
        s->skipAvailable(1 << 20, false);
        s->checkpoint();
      }
    }
  }
  void spaceAvailable(rdr::MemIoStream*) override { space++; }
  int data = 0;
  int space = 0;
  bool drainOnData = false;
};

TEST(MemIoStreamTest, MaximumSizeCountsWholeBuffers)
{
  rdr::MemIoStream io(nullptr, 1048576, -1);
  EXPECT_EQ(io.writableBytes(), 513 * 2048);
  io.setMaxSize(4096);
  EXPECT_EQ(io.writableBytes(), 3 * 2048);
  io.setMaxSize(0);
  EXPECT_EQ(io.writableBytes(), 2048);
}

TEST(MemIoStreamTest, WriterMayFillMaxBufsBuffersAndNoMore)
{
  rdr::MemIoStream io(nullptr, 4096, 2048);
  std::string data = pattern(3 * 2048);
  io.writeBytes(data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(io.writableBytes(), 0);
  try {
    io.writeU8(1);
    FAIL() << "no exception";
  } catch (rdr::OutStreamFull& e) {
    EXPECT_STREQ(e.text, "MemIoStream: maxBufs exceeded");
    EXPECT_STREQ(e.type, "OutStreamFull");
  }
  // Once the reader has read and checkpointed, the buffers are free again.
  EXPECT_TRUE(readN(io, 2 * 2048 + 10) == data.substr(0, 2 * 2048 + 10));
  io.checkpoint();
  EXPECT_EQ(io.writableBytes(), 2 * 2048);
  std::string more = pattern(2 * 2048, 7);
  io.writeBytes(more.data(), static_cast<int>(more.size()));
  EXPECT_TRUE(readN(io, 2048 - 10) == data.substr(2 * 2048 + 10));
  EXPECT_TRUE(readN(io, 2 * 2048) == more);
  EXPECT_EQ(io.pos(), io.length());
}

TEST(MemIoStreamTest, EmptyPipeHasNoDataUntilClosedThenEnds)
{
  rdr::MemIoStream io;
  EXPECT_FALSE(io.check(false, 1));
  EXPECT_THROW(io.readU8(), rdr::BlockException);
  io.writeBytes("xyz", 3);
  EXPECT_EQ(io.length(), 3);
  EXPECT_EQ(io.pos(), 0);
  EXPECT_TRUE(io.shutdownWrite());
  try {
    io.writeU8(1);
    FAIL() << "no exception";
  } catch (rdr::PipeException& e) {
    EXPECT_STREQ(e.text, "Stream closed for writing");
    EXPECT_STREQ(e.type, "PipeException");
  }
  EXPECT_EQ(readN(io, 3), "xyz");
  EXPECT_THROW(io.readU8(), rdr::EndOfStream);
  EXPECT_THROW(io.check(false, 1), rdr::EndOfStream);
}

TEST(MemIoStreamTest, IntegersAcrossBufferBoundaries)
{
  rdr::MemIoStream io(nullptr, -1, 16);
  io.writeBytes(pattern(14).data(), 14);
  io.writeBytes("\x01\x02\x03\x04", 4);  // two bytes in each buffer
  io.writeBytes(pattern(13).data(), 13);
  io.writeU32(0x0a0b0c0d);  // three bytes of room left: moves to the next buffer
  io.writeU8(0xee);
  skipIn(io, 14);
  EXPECT_EQ(io.readU32(), 0x01020304u);
  skipIn(io, 13);
  EXPECT_EQ(io.readU32(), 0x0a0b0c0du);
  EXPECT_EQ(io.readU8(), 0xee);
  EXPECT_EQ(io.pos(), 36);
  EXPECT_EQ(io.length(), 36);
  EXPECT_FALSE(io.check(false, 1));
}

TEST(MemIoStreamTest, RewindReturnsToTheCheckpointInTheFirstBuffer)
{
  rdr::MemIoStream io(nullptr, 4096, 2048);
  std::string data = pattern(3 * 2048);
  io.writeBytes(data.data(), static_cast<int>(data.size()));
  skipIn(io, 5);
  io.checkpoint();
  EXPECT_TRUE(readN(io, 2 * 2048 + 100) == data.substr(5, 2 * 2048 + 100));
  EXPECT_EQ(io.writableBytes(), 0);  // nothing freed without a checkpoint
  io.rewind();
  EXPECT_EQ(io.pos(), 5);
  EXPECT_TRUE(readN(io, 2048) == data.substr(5, 2048));
  io.checkpoint();
  EXPECT_EQ(io.writableBytes(), 2048);
  EXPECT_TRUE(readN(io, 2048 - 5) == data.substr(2053, 2048 - 5));
}

TEST(MemIoStreamTest, ReaderAtItsCheckpointFreesBuffersAsItPassesThem)
{
  Recorder rec;
  rdr::MemIoStream io(&rec, 4096, 2048);
  std::string data = pattern(3 * 2048);
  io.writeBytes(data.data(), static_cast<int>(data.size()));
  io.checkpoint();
  skipIn(io, 2048);
  io.checkpoint();
  // Crossing into the next buffer while standing at the checkpoint drops the
  // consumed one; the stuck writer is told there is room.
  EXPECT_EQ(io.readU8(), static_cast<uint8_t>(data[2048]));
  EXPECT_EQ(rec.space, 1);
  EXPECT_EQ(io.writableBytes(), 2048);
}

TEST(MemIoStreamTest, CallbacksOnFlushAndWhenFull)
{
  Recorder rec;
  rdr::MemIoStream io(&rec, 0, 16);  // a single buffer
  io.flush();
  EXPECT_EQ(rec.data, 0);
  EXPECT_EQ(rec.space, 1);
  io.writeBytes("abc", 3);
  io.flush();
  EXPECT_EQ(rec.data, 1);

  // When full, the owner is asked to read; a reader that drains and
  // checkpoints lets the write go on.
  rec.drainOnData = true;
  std::string big = pattern(100);
  EXPECT_THROW(io.writeBytes(big.data(), 100), rdr::OutStreamFull);
  rdr::MemIoStream io2(&rec, 16, 16);
  io2.writeBytes(big.data(), 100);
  EXPECT_EQ(io2.length(), 100);

  rec.drainOnData = false;
  io.shutdownWrite();
  EXPECT_GE(rec.data, 2);
}

TEST(MemIoStreamTest, ItemLargerThanABufferIsRefused)
{
  rdr::MemIoStream io(nullptr, -1, 16);
  io.writeBytes(pattern(16).data(), 16);
  try {
    static_cast<rdr::OutStream&>(io).overrun(17, 1);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "MemIoStream: item exceeds buffer size");
    EXPECT_STREQ(e.type, "");
  }
}

}  // namespace

TEST(MemIoStreamTest, FreeingSparesGivesBackWhatWasReadAndKeepsTheRest)
{
  rdr::MemIoStream io(nullptr, -1, 16);
  std::string first = pattern(40);
  io.writeBytes(first.data(), 40);
  io.flush();
  EXPECT_EQ(readN(io, 33), first.substr(0, 33));
  io.checkpoint();
  // The reader is in the third buffer; the two before it are spares now.
  EXPECT_EQ(io.allocatedBytes(), 48);
  io.freeSpares();
  EXPECT_EQ(io.allocatedBytes(), 16);

  // Away from its checkpoint the reader keeps its place, and a rewind
  // finds every byte since the checkpoint.
  std::string second = pattern(30, 7);
  io.writeBytes(second.data(), 30);
  io.flush();
  EXPECT_EQ(readN(io, 20), first.substr(33) + second.substr(0, 13));
  io.freeSpares();
  io.rewind();
  EXPECT_EQ(readN(io, 37), first.substr(33) + second);
  EXPECT_EQ(io.pos(), 70);
  EXPECT_EQ(io.allocatedBytes(), 48);
}
