#include "lib1/rdr/FramedInStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/InStreamV4.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"
#include "tests/lib1/rdr/support/TestStreams.h"
#include "tests/support/CountingInStream.h"

using rdrtest::FeedInStream;

namespace {

// Wire bytes of frames given as (payload, last).
std::string wire(const std::vector<std::pair<std::string, bool>>& frames)
{
  std::string out;
  for (const auto& f : frames) {
    int h = static_cast<int>(f.first.size()) | (f.second ? 0x8000 : 0);
    out += static_cast<char>(h >> 8);
    out += static_cast<char>(h & 0xff);
    out += f.first;
  }
  return out;
}

std::string what(const plat::Exception& e)
{
  return std::string(e.type) + ": " + e.text;
}

// A message with fields of several kinds, written in frames of at most 7
// bytes so that integers and strings straddle frames.
std::string sampleMessage()
{
  std::string body;
  body += std::string("\x05", 1) + "hello";             // string8
  body += std::string("\0\0\0\x0b", 4) + "hello world";  // string, 32-bit length
  body += std::string("\xde\xad\xbe\xef", 4);           // U32
  body += std::string("\x12\x34", 2);                   // U16
  std::vector<std::pair<std::string, bool>> frames;
  for (size_t i = 0; i < body.size(); i += 7)
    frames.push_back({body.substr(i, 7), false});
  frames.insert(frames.begin() + 1, {"", false});  // an empty frame is passed over
  frames.push_back({"", true});
  return wire(frames);
}

struct Sample {
  std::string s8, s32;
  uint32_t u32 = 0;
  uint16_t u16 = 0;
};

// Reads the sample's fields; throws rdr::BlockException when they have not
// all arrived.
Sample readSample(rdr::FramedInStream& in)
{
  Sample s;
  char buf[256];
  in.readString8Into(buf);
  s.s8 = buf;
  std::unique_ptr<char[]> t(in.readString(64));
  s.s32 = t.get();
  s.u32 = in.readU32();
  s.u16 = in.readU16();
  in.endMsg();
  return s;
}

void expectSample(const Sample& s)
{
  EXPECT_EQ(s.s8, "hello");
  EXPECT_EQ(s.s32, "hello world");
  EXPECT_EQ(s.u32, 0xdeadbeefu);
  EXPECT_EQ(s.u16, 0x1234);
}

TEST(FramedInStreamTest, EmptyMessageIsAtEndAtOnce)
{
  const uint8_t data[] = {0x80, 0x00, 0x80, 0x01, 'x'};
  rdr::MemInStream mem(data, sizeof(data));
  rdr::InStreamV4 in(&mem);
  ASSERT_TRUE(in.startMsg(true));
  EXPECT_TRUE(in.atEnd());
  in.endMsg();
  EXPECT_FALSE(in.inMsg());
  ASSERT_TRUE(in.startMsg(false));
  EXPECT_FALSE(in.atEnd());
  EXPECT_EQ(in.readU8(), 'x');
  EXPECT_TRUE(in.atEnd());
  in.endMsg();
  EXPECT_EQ(mem.pos(), 5);
}

TEST(FramedInStreamTest, ReadsAcrossFramesAndPassesOverEmptyOnes)
{
  std::string w = wire({{"abcd\x01", false}, {"", false}, {std::string("\x02\x03\x04", 3), true}});
  rdr::MemInStream mem(w.data(), static_cast<int>(w.size()));
  rdr::InStreamV4 in(&mem);
  ASSERT_TRUE(in.startMsg(true));
  char buf[4];
  const uint8_t* p = in.readBytes(buf, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "abcd");
  EXPECT_EQ(in.readU32(), 0x01020304u);  // straddles the two non-empty frames
  EXPECT_EQ(in.pos(), 8);
  try {
    in.readU8();
    FAIL();
  } catch (rdr::EndOfMsg& e) {
    EXPECT_EQ(what(e), "EndOfMsg: End of message");
  }
  EXPECT_TRUE(in.atEnd());
  in.endMsg();
}

TEST(FramedInStreamTest, LargestFrameIsAccepted)
{
  std::string w = "\xff\xff" + std::string(32767, 'm');
  rdr::MemInStream mem(w.data(), static_cast<int>(w.size()));
  rdr::InStreamV4 in(&mem);
  ASSERT_TRUE(in.startMsg(true));
  in.skip(32767);
  EXPECT_TRUE(in.atEnd());
  in.endMsg();
}

TEST(FramedInStreamTest, EndMsgWithDataLeftThenSkipToEnd)
{
  std::string w = wire({{"abc", false}, {"defgh", true}, {"z", true}});
  rdr::MemInStream mem(w.data(), static_cast<int>(w.size()));
  rdr::InStreamV4 in(&mem);
  in.startMsg(true);
  in.readU8();
  try {
    in.endMsg();
    FAIL();
  } catch (rdr::FrameException& e) {
    EXPECT_EQ(what(e), "FrameException: FramedInStream::endMsg: data left in msg");
  }
  in.skipToEnd();
  in.endMsg();
  in.startMsg(true);
  EXPECT_EQ(in.readU8(), 'z');
  in.endMsg();
}

TEST(FramedInStreamTest, CopyToEndWritesTheRest)
{
  std::string w = wire({{"abc", false}, {"defgh", true}});
  rdr::MemInStream mem(w.data(), static_cast<int>(w.size()));
  rdr::InStreamV4 in(&mem);
  in.startMsg(true);
  in.readU8();
  rdr::MemOutStream out;
  in.copyToEnd(&out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), 7), "bcdefgh");
  in.endMsg();
}

TEST(FramedInStreamTest, StartWithoutWaitingReadsNoPartialHeader)
{
  FeedInStream feed;
  rdr::InStreamV4 in(&feed);
  EXPECT_FALSE(in.startMsg(false));
  EXPECT_FALSE(in.inMsg());
  feed.feed("\x80");
  EXPECT_FALSE(in.startMsg(false));
  EXPECT_FALSE(in.inMsg());
  EXPECT_EQ(feed.pos(), 0);  // the header byte stays unread
  EXPECT_THROW(in.startMsg(true), rdr::BlockException);
  feed.feed(std::string("\x02xy", 3));
  ASSERT_TRUE(in.startMsg(false));
  EXPECT_EQ(in.readU16(), ('x' << 8) | 'y');
  in.endMsg();
}

TEST(FramedInStreamTest, ByteAtATimeThroughARewindableStream)
{
  // Each attempt either completes the message or is rewound to its start by a
  // blocked read; the reader starts the record again when more has arrived.
  std::string w = sampleMessage() + wire({{"next", true}});
  for (int kind = 0; kind < 2; kind++) {
    FeedInStream feed(256);
    rdr::MemIoStream pipe(nullptr, -1, 5);
    rdr::InStream* under = kind == 0 ? static_cast<rdr::InStream*>(&feed) : &pipe;
    rdr::InStreamV4 in(under);
    bool done = false;
    int blocked = 0;
    for (size_t i = 0; i < w.size() && !done; i++) {
      if (kind == 0)
        feed.feed(w.substr(i, 1));
      else
        pipe.writeBytes(&w[i], 1);
      try {
        if (!in.startMsg(false))
          continue;
        Sample s = readSample(in);
        expectSample(s);
        done = true;
      } catch (rdr::BlockException&) {
        blocked++;
        EXPECT_EQ(in.pos(), 0) << "not rewound to the message start";
      }
    }
    EXPECT_TRUE(done) << "kind " << kind;
    EXPECT_GT(blocked, 20);
    if (kind == 1)
      pipe.writeBytes(w.data() + w.size() - 6, 6);
    else
      feed.feed(w.substr(w.size() - 6));
    ASSERT_TRUE(in.startMsg(false));
    char buf[4];
    const uint8_t* p = in.readBytes(buf, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "next");
    in.endMsg();
  }
}

TEST(FramedInStreamTest, ByteAtATimeThroughANonRewindableStream)
{
  // Every refill brings one byte and the buffer keeps no consumed bytes; the
  // reads wait inside the underlying stream instead of rewinding.
  std::string w = sampleMessage() + sampleMessage();
  FeedInStream feed(8, 1, false);
  feed.feed(w);
  rdr::InStreamV4 in(&feed);
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(in.startMsg(true));
    expectSample(readSample(in));
  }
  EXPECT_EQ(feed.fills, static_cast<int>(w.size()));
}

TEST(FramedInStreamTest, MessageLargerThanTheUnderlyingBuffer)
{
  std::string body(1000, 0);
  for (size_t i = 0; i < body.size(); i++)
    body[i] = static_cast<char>(i % 241);
  std::string w = wire({{body.substr(0, 600), false}, {body.substr(600), true}});

  // Read whole through a non-rewindable stream with a 64-byte buffer.
  FeedInStream file(64, 50, false);
  file.feed(w);
  rdr::InStreamV4 in(&file);
  in.startMsg(true);
  std::string got(1000, 0);
  in.readBytes(&got[0], 1000);
  EXPECT_TRUE(got == body);
  in.endMsg();

  // A rewindable stream keeps the whole record since its checkpoint, which
  // cannot exceed its buffer; skipping moves the checkpoint as it goes.
  FeedInStream sock(64);
  sock.feed(w);
  rdr::InStreamV4 in2(&sock);
  in2.startMsg(true);
  try {
    in2.readBytes(&got[0], 1000);
    FAIL();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "InStream overrun: buffer size exceeded");
  }
  FeedInStream sock2(64);
  sock2.feed(w);
  rdr::InStreamV4 in3(&sock2);
  in3.startMsg(true);
  in3.skipToEnd();
  in3.endMsg();
  EXPECT_EQ(in3.pos(), 1000);
}

TEST(FramedInStreamTest, BlockedReadRewindsToTheCheckpoint)
{
  FeedInStream feed;
  rdr::InStreamV4 in(&feed);
  feed.feed(wire({{"abcdef", false}}));
  ASSERT_TRUE(in.startMsg(true));
  in.readU16();
  in.checkpoint();
  in.readU16();
  EXPECT_EQ(in.pos(), 4);
  EXPECT_THROW(in.readU32(), rdr::BlockException);
  EXPECT_EQ(in.pos(), 2);
  in.skip(4);
  EXPECT_THROW(in.atEnd(), rdr::BlockException);  // the next header is missing
  EXPECT_EQ(in.pos(), 2);
  feed.feed(wire({{"gh", true}}));
  EXPECT_EQ(in.readU32(), ('c' << 24) | ('d' << 16) | ('e' << 8) | 'f');
  EXPECT_EQ(in.readU16(), ('g' << 8) | 'h');
  EXPECT_TRUE(in.atEnd());
  in.reposition(3);
  EXPECT_EQ(in.readU8(), 'd');
  in.skipToEnd();
  in.endMsg();
}

TEST(FramedInStreamTest, EndOfTheUnderlyingStreamPassesThrough)
{
  std::string w = wire({{"abc", false}});
  rdr::MemInStream mem(w.data(), static_cast<int>(w.size()));
  rdr::InStreamV4 in(&mem);
  in.startMsg(true);
  in.skip(3);
  EXPECT_THROW(in.readU8(), rdr::EndOfStream);
  rdr::MemInStream empty("", 0);
  rdr::InStreamV4 in2(&empty);
  EXPECT_THROW(in2.startMsg(true), rdr::EndOfStream);
}

TEST(FramedInStreamTest, ReadingOutsideAMessageIsFatal)
{
  rdr::MemInStream mem("\x80\x01x", 3);
  rdr::InStreamV4 in(&mem);
  EXPECT_DEATH(in.readU8(), "inMsg_");
  EXPECT_DEATH(in.atEnd(), "inMsg_");
  rdr::InStreamV4 none(nullptr);
  EXPECT_DEATH(none.startMsg(true), "underlying");
}

TEST(FramedInStreamTest, SetUnderlyingLeavesTheMessageAndKeepsCounting)
{
  rdr::MemInStream a("\x80\x02xy\x00\x02uv", 8);
  rdr::MemInStream b("\x80\x01z", 3);
  rdr::InStreamV4 in(&a);
  in.startMsg(true);
  in.skip(2);
  in.endMsg();
  in.startMsg(true);
  in.readU8();
  in.setUnderlying(&b);  // the old stream may be gone: nothing more is charged to it
  EXPECT_FALSE(in.inMsg());
  EXPECT_EQ(in.pos(), 2);
  in.startMsg(true);
  EXPECT_EQ(in.readU8(), 'z');
  EXPECT_EQ(in.pos(), 3);
  in.endMsg();
  EXPECT_EQ(in.getUnderlying(), &b);
}

TEST(FramedInStreamTest, RoundTripOfManyMessageSizes)
{
  rdr::MemOutStream mem(64);
  rdr::OutStreamV4 out(&mem);
  std::vector<int> sizes = {0, 1, 2, 32765, 32766, 32767, 65532, 65533, 100000};
  std::string pattern(100000, 0);
  for (size_t i = 0; i < pattern.size(); i++)
    pattern[i] = static_cast<char>((i * 7 + 3) % 256);
  for (int n : sizes) {
    out.startMsg();
    out.writeBytes(pattern.data(), n);
    out.endMsg(false);
  }
  rdr::MemInStream src(mem.data(), mem.length());
  rdr::InStreamV4 in(&src);
  std::string got(100000, 0);
  for (int n : sizes) {
    ASSERT_TRUE(in.startMsg(false));
    const uint8_t* p = in.readBytes(&got[0], n);
    EXPECT_EQ(std::memcmp(p, pattern.data(), static_cast<size_t>(n)), 0) << n;
    EXPECT_TRUE(in.atEnd()) << n;
    in.endMsg();
  }
  EXPECT_TRUE(src.atEnd());
}

// An endless run of one-frame messages of 32000 payload bytes; only the
// headers are written, the payload is whatever the buffer holds.
class EndlessFrames : public rdr::BufferedInStream {
public:
  EndlessFrames() : rdr::BufferedInStream(1 << 16), next(0) {}

protected:
  int fillBuffer(uint8_t* buf, int maxLen) override
  {
    for (int i = 0; i < maxLen; i++) {
      int at = static_cast<int>((next + static_cast<uint64_t>(i)) % 32002);
      if (at == 0)
        buf[i] = 0x80 | (32000 >> 8);
      else if (at == 1)
        buf[i] = 32000 & 0xff;
      else {
        int skip = std::min(maxLen - i, 32002 - at);
        i += skip - 1;
      }
    }
    next += static_cast<uint64_t>(maxLen);
    return maxLen;
  }

private:
  uint64_t next;
};

TEST(FramedInStreamTest, PositionsKeepWorkingPast2GiB)
{
  // Both the underlying buffered stream's offset and the framed stream's
  // message position pass 2^31; positions wrap, and repositioning across the
  // wrap still lands on the right byte.
  EndlessFrames src;
  rdr::InStreamV4 in(&src);
  const uint64_t messages = (uint64_t(1) << 31) / 32000 + 1;
  uint8_t scratch[32000];
  for (uint64_t m = 0; m < messages; m++) {
    ASSERT_TRUE(in.startMsg(true));
    in.readBytes(scratch, 32000);
    in.endMsg();
  }
  EXPECT_EQ(static_cast<uint32_t>(in.pos()), static_cast<uint32_t>(messages * 32000));
  EXPECT_EQ(static_cast<uint32_t>(src.pos()), static_cast<uint32_t>(messages * 32002));
  EXPECT_LT(in.pos(), 0);

  // Find a message that straddles the wrap of the signed position.
  EndlessFrames src2;
  rdr::InStreamV4 in2(&src2);
  uint64_t m = 0;
  while ((m + 1) * 32000 <= (uint64_t(1) << 31)) {
    in2.startMsg(true);
    in2.skip(32000);
    in2.endMsg();
    m++;
  }
  in2.startMsg(true);
  int start = in2.pos();
  EXPECT_GT(start, 0);
  in2.skip(31000);
  EXPECT_LT(in2.pos(), 0);
  int target = static_cast<int>(static_cast<uint32_t>(start) + 30000);
  in2.reposition(target);
  EXPECT_EQ(in2.pos(), target);
  EXPECT_EQ(static_cast<uint32_t>(in2.pos()) - static_cast<uint32_t>(start), 30000u);
  in2.skipToEnd();
  in2.endMsg();
}

}  // namespace

// Feeds w in pieces of `piece` bytes and asks after each whether the first
// message has arrived; the answer must turn true exactly with the piece
// that brings its last byte (at `ends`), nothing may be consumed on the way,
// and the message must then read whole.
void expectArrivalAt(rdr::InStream& under, const std::function<void(const std::string&)>& feed,
                     const std::string& w, size_t ends, size_t piece, const std::string& body)
{
  rdr::InStreamV4 in(&under);
  size_t fed = 0;
  bool arrived = false;
  while (!arrived && fed < w.size()) {
    std::string next = w.substr(fed, piece);
    feed(next);
    fed += next.size();
    if (!in.startMsg(false))
      continue;
    arrived = in.msgArrived();
    EXPECT_EQ(arrived, fed >= ends) << "after " << fed << " bytes";
    EXPECT_EQ(in.pos(), 0);
    EXPECT_TRUE(in.msgArrived() == arrived) << "a second look answers alike";
  }
  ASSERT_TRUE(arrived);
  std::string got(body.size(), 0);
  if (!body.empty()) {
    const uint8_t* p = in.readBytes(&got[0], static_cast<int>(body.size()));
    got.assign(reinterpret_cast<const char*>(p), body.size());
  }
  EXPECT_EQ(got, body);
  EXPECT_TRUE(in.atEnd());
  in.endMsg();
}

TEST(FramedInStreamTest, MsgArrivedTurnsTrueWithTheLastFrame)
{
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> frames;
  } cases[] = {
      {"one frame", {{"abcdefghij", true}}},
      {"empty message", {{"", true}}},
      {"empty frames between", {{"ab", false}, {"", false}, {"", false}, {"cde", false}, {"f", true}}},
      {"empty last frame", {{"abc", false}, {"", true}}},
      {"one-byte frames", {{"a", false}, {"b", false}, {"c", false}, {"d", true}}},
      {"frames across buffers", {{std::string(13, 'x'), false}, {std::string(9, 'y'), true}}},
  };
  for (const Case& c : cases) {
    std::string body;
    for (const auto& f : c.frames)
      body += f.first;
    std::string msg = wire(c.frames);
    std::string w = msg + wire({{"next", true}});
    for (size_t piece : {1, 2, 3, 7, 100}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      // Buffers of five bytes, so that headers and payloads straddle them.
      rdr::MemIoStream pipe(nullptr, -1, 5);
      auto write = [&](const std::string& s) {
        pipe.writeBytes(s.data(), static_cast<int>(s.size()));
        pipe.flush();
      };
      expectArrivalAt(pipe, write, w, msg.size(), piece, body);
      FeedInStream sock(256);
      expectArrivalAt(sock, [&](const std::string& s) { sock.feed(s); }, w, msg.size(), piece,
                      body);
    }
  }
}

TEST(FramedInStreamTest, MsgArrivedFollowsAReaderThatIsAhead)
{
  std::string w = wire({{"abcd", false}, {"efgh", false}, {"ij", true}});
  FeedInStream feed(256);
  rdr::InStreamV4 in(&feed);
  feed.feed(w.substr(0, 3));
  ASSERT_TRUE(in.startMsg(false));
  EXPECT_FALSE(in.msgArrived());
  // The reader passes the look-ahead and takes a checkpoint there.
  feed.feed(w.substr(3, 8));
  in.skip(6);
  in.checkpoint();
  EXPECT_FALSE(in.msgArrived());
  EXPECT_EQ(in.pos(), 6);
  feed.feed(w.substr(11));
  EXPECT_TRUE(in.msgArrived());
  EXPECT_EQ(in.readU32(), static_cast<uint32_t>(('g' << 24) | ('h' << 16) | ('i' << 8) | 'j'));
  in.endMsg();

  // A stream that cannot rewind cannot be looked ahead in.
  FeedInStream file(8, 1, false);
  rdr::InStreamV4 in2(&file);
  file.feed(wire({{"abc", false}}));
  ASSERT_TRUE(in2.startMsg(true));
  EXPECT_TRUE(in2.msgArrived());
}

TEST(FramedInStreamTest, MsgArrivedGoesOverEachArrivingByteOnce)
{
  // A message of one-byte frames with empty frames among them, arriving a
  // frame at a time: each look costs about what the piece brought, not
  // what has arrived of the message so far.
  std::vector<std::pair<std::string, bool>> frames;
  for (int i = 0; i < 3000; i++)
    frames.push_back({i % 3 == 0 ? "" : "x", false});
  frames.push_back({"z", true});
  testsupport::CountingInStream under(4);
  rdr::InStreamV4 in(&under);
  long long wireBytes = 0;
  for (size_t i = 0; i < frames.size(); i++) {
    std::string f = wire({frames[i]});
    under.feed(std::vector<uint8_t>(f.begin(), f.end()));
    wireBytes += static_cast<long long>(f.size());
    ASSERT_TRUE(in.startMsg(false));
    ASSERT_EQ(in.msgArrived(), i + 1 == frames.size()) << "after frame " << i;
  }
  EXPECT_LT(under.shown, 8 * wireBytes);
  in.skipToEnd();
  in.endMsg();
  EXPECT_EQ(in.pos(), 2001);
}
