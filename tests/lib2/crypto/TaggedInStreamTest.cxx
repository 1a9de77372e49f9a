#include "lib2/crypto/TaggedInStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStream.h"

namespace {

// A toy protection that shows what the base does: data XOR 0x5a, and a
// 4-byte tag that is the byte sum of the length bytes and the ciphertext.
// With defer set, checkTag leaves the verdict to setVerifyResult.
class ToyInStream : public crypto::TaggedInStream, public crypto::TaggedInStream::Callback {
public:
  ToyInStream(rdr::InStream* in, bool inPlace, int bufSize = 0)
      : TaggedInStream(in, 4, inPlace, bufSize, 0), defer(false), sum(0), verdicts(0)
  {
    cb = this;
  }

  void verifyDone(TaggedInStream* stream) override
  {
    EXPECT_EQ(this, stream);
    verdicts++;
  }

  // The running sum is the toy's own state item.
  void serializeOut(rdr::OutStream* os) override
  {
    TaggedInStream::serializeOut(os);
    os->writeU32(sum);
  }
  void serializeIn(rdr::InStream* is) override
  {
    uint32_t newSum = 0;
    readStates(
        is, [&](const PendingState&) { newSum = is->readU32(); }, [&] { sum = newSum; });
  }

  int readable() const { return static_cast<int>(end - ptr); }
  int heldPlaintext() const { return received; }

  bool defer;
  uint32_t sum;
  int verdicts;
  std::vector<int> chunks;
  std::vector<int> messageLengths;

protected:
  void startMessage(const uint8_t* header, int len) override
  {
    ASSERT_EQ(2, len);
    messageLengths.push_back((header[0] << 8) | header[1]);
    sum = header[0] + header[1];
  }
  void decryptData(uint8_t* data, int len) override
  {
    chunks.push_back(len);
    uint8_t* dst = cipherBuf ? buf + (end - buf) + received : data;
    for (int i = 0; i < len; i++) {
      sum += data[i];
      dst[i] = data[i] ^ 0x5a;
    }
    if (cipherBuf)
      received += len;
  }
  bool checkTag(const uint8_t* tag) override
  {
    uint32_t got = (uint32_t(tag[0]) << 24) | (tag[1] << 16) | (tag[2] << 8) | tag[3];
    if (got != sum)
      throw plat::Exception("toy authentication failure");
    return !defer;
  }
};

std::string toyMessage(const std::string& plain)
{
  std::string m;
  m += static_cast<char>(plain.size() >> 8);
  m += static_cast<char>(plain.size() & 0xff);
  uint32_t sum = static_cast<uint8_t>(m[0]) + static_cast<uint8_t>(m[1]);
  for (char c : plain) {
    char x = static_cast<char>(c ^ 0x5a);
    sum += static_cast<uint8_t>(x);
    m += x;
  }
  for (int shift = 24; shift >= 0; shift -= 8)
    m += static_cast<char>(sum >> shift);
  return m;
}

std::string readAvailable(rdr::InStream& s)
{
  std::string out;
  while (s.check(false, 1)) {
    out.append(reinterpret_cast<const char*>(s.getPtr()), s.getEnd() - s.getPtr());
    s.setPtr(s.getEnd());
    s.checkpoint();
  }
  return out;
}

class TaggedInStreamBoth : public ::testing::TestWithParam<bool> {};

// Plaintext never becomes readable before its tag is verified, however the
// message is cut; each piece is handed on as it arrives.
TEST_P(TaggedInStreamBoth, messageInPiecesIsReadableOnlyAfterItsTag)
{
  rdr::MemIoStream pipe;
  ToyInStream s(&pipe, GetParam());
  std::string m = toyMessage("hello, tagged world");
  pipe.writeBytes(m.data(), 1);
  EXPECT_EQ("", readAvailable(s));
  EXPECT_TRUE(s.messageLengths.empty()) << "the second length byte is waited for";
  pipe.writeBytes(m.data() + 1, 6);
  EXPECT_EQ("", readAvailable(s));
  EXPECT_EQ(std::vector<int>{5}, s.chunks);
  pipe.writeBytes(m.data() + 7, static_cast<int>(m.size()) - 7 - 2);
  EXPECT_EQ("", readAvailable(s));
  EXPECT_EQ((std::vector<int>{5, 14}), s.chunks);
  pipe.writeBytes(m.data() + m.size() - 2, 2);
  EXPECT_EQ("hello, tagged world", readAvailable(s));
  EXPECT_EQ(19, s.pos());
}

TEST_P(TaggedInStreamBoth, emptyMessageIsAuthenticatedAndYieldsNothing)
{
  std::string wire = toyMessage("") + toyMessage("x");
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  ToyInStream s(&in, GetParam());
  EXPECT_EQ('x', s.readU8());
  EXPECT_EQ((std::vector<int>{0, 1}), s.messageLengths);
  EXPECT_EQ(std::vector<int>{1}, s.chunks);
}

TEST_P(TaggedInStreamBoth, damagedMessageFailsWithTheSubclassText)
{
  std::string wire = toyMessage("abcdef");
  wire[4] ^= 1;
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  ToyInStream s(&in, GetParam());
  try {
    s.readU8();
    ADD_FAILURE() << "a damaged message was accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ("toy authentication failure", e.text);
  }
}

// A deferred verdict holds the message back; null releases it, a text fails
// the stream for good.
TEST_P(TaggedInStreamBoth, deferredVerdicts)
{
  std::string wire = toyMessage("first") + toyMessage("second");
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  ToyInStream s(&in, GetParam());
  s.defer = true;
  EXPECT_FALSE(s.check(false, 1));
  EXPECT_FALSE(s.check(false, 1));
  EXPECT_EQ(1u, s.messageLengths.size()) << "a stalled stream reads nothing more";
  s.setVerifyResult(nullptr);
  EXPECT_EQ(1, s.verdicts);
  EXPECT_EQ(5, s.readable());
  s.setPtr(s.getEnd());
  EXPECT_FALSE(s.check(false, 1));
  s.setVerifyResult("verdict: forged");
  s.setVerifyResult("verdict: forged");
  EXPECT_EQ(3, s.verdicts);
  for (int i = 0; i < 2; i++) {
    try {
      s.check(false, 1);
      ADD_FAILURE() << "a failed stream went on";
    } catch (plat::Exception& e) {
      EXPECT_STREQ("verdict: forged", e.text);
      EXPECT_STREQ("", e.type);
    }
  }
}

// What the reader may still rewind to stays in the buffer: an item that,
// with the message in progress, does not fit fails once nothing is readable.
TEST_P(TaggedInStreamBoth, messageTooLargeForTheBuffer)
{
  std::string wire = toyMessage(std::string(40, 'a')) + toyMessage(std::string(40, 'b'));
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  ToyInStream s(&in, GetParam(), 64);
  s.checkpoint();
  EXPECT_TRUE(s.check(false, 1));
  EXPECT_EQ(40, s.readable());
  s.setPtr(s.getEnd() - 10);
  // 24 bytes of the second message fit: there is still plaintext to consume.
  EXPECT_TRUE(s.check(false, 11));
  EXPECT_EQ(10, s.readable());
  s.setPtr(s.getEnd());
  try {
    s.check(false, 1);
    ADD_FAILURE() << "the buffer overflowed silently";
  } catch (plat::Exception& e) {
    EXPECT_STREQ("TaggedInStream: message too large", e.text);
  }
}

INSTANTIATE_TEST_SUITE_P(InPlaceAndSeparate, TaggedInStreamBoth, ::testing::Bool(),
                         ::testing::PrintToStringParamName());

// The offsets of the base state form that the refusal cases below change.
enum StateField {
  fBufSize = 0,
  fRemaining = 8,
  fInMsg = 17,
  fCheckpoint = 18,
  fPtr = 22,
  fEnd = 26,
  fReceived = 30,
  fCipherReceived = 34,
};

void putU32(std::string& s, int at, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A state in the middle of a message: 3 bytes read, 2 unread, 7 of the next
// message received.
std::string midMessageState(bool inPlace)
{
  std::string wire = toyMessage("12345") + toyMessage("abcdefghij").substr(0, 9);
  rdr::MemIoStream in;
  in.writeBytes(wire.data(), static_cast<int>(wire.size()));
  ToyInStream s(&in, inPlace, 100);
  s.checkpoint();
  s.skip(3);
  // Asking for more than is there takes in the next message's first part
  // and rewinds to the checkpoint.
  EXPECT_FALSE(s.check(false, 3));
  s.skip(3);
  rdr::MemOutStream out;
  s.serializeOut(&out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

TEST(TaggedInStream, stateContinuesInAFreshStream)
{
  for (bool inPlace : {true, false}) {
    std::string state = midMessageState(inPlace);
    std::string rest = toyMessage("abcdefghij").substr(9) + toyMessage("Z");
    rdr::MemInStream in(rest.data(), static_cast<int>(rest.size()));
    ToyInStream s(&in, inPlace);
    rdr::MemInStream st(state.data(), static_cast<int>(state.size()));
    s.serializeIn(&st);
    EXPECT_EQ(3, s.pos());
    EXPECT_EQ(2, s.readable());
    s.rewind();
    EXPECT_EQ(0, s.pos()) << "the checkpoint travels with the state";
    std::string all;
    try {
      for (;;)
        all += static_cast<char>(s.readU8());
    } catch (rdr::EndOfStream&) {
    } catch (plat::Exception& e) {
      ADD_FAILURE() << e.text;
    }
    EXPECT_EQ("12345abcdefghijZ", all);
  }
}

// A state is outside input to the process that reads it: every inconsistent
// one is refused before anything of it is used, and leaves the stream failed.
TEST(TaggedInStream, inconsistentStatesAreRefused)
{
  struct Case {
    const char* what;
    bool inPlace;
    int field;
    uint32_t value;
    const char* text;
  } cases[] = {
      {"zero buffer", true, fBufSize, 0, "TaggedInStream: invalid state: buffer size"},
      {"huge buffer", true, fBufSize, 0x7fffffff, "TaggedInStream: invalid state: buffer size"},
      {"long message", true, fRemaining, 70000, "TaggedInStream: invalid state: remaining length"},
      {"top bit", true, fPtr, 0x80000001u, "TaggedInStream::serializePtrIn: ptr exceeds bufSize"},
      {"past the buffer", true, fEnd, 101, "TaggedInStream::serializePtrIn: ptr exceeds bufSize"},
      {"checkpoint after ptr", true, fCheckpoint, 4,
       "TaggedInStream: invalid state: offsets out of order"},
      {"ptr after end", false, fPtr, 6, "TaggedInStream: invalid state: offsets out of order"},
      {"plaintext past the buffer", true, fReceived, 97,
       "TaggedInStream: invalid state: plaintext exceeds buffer"},
      {"ciphertext count in place", true, fCipherReceived, 1,
       "TaggedInStream: invalid state: ciphertext count of an in-place stream"},
      {"more plaintext than ciphertext", false, fReceived, 8,
       "TaggedInStream: invalid state: ciphertext count"},
      {"counts between messages", true, fInMsg, 0,
       "TaggedInStream: invalid state: message counts between messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string state = midMessageState(c.inPlace);
    if (c.field == fInMsg)
      state[c.field] = static_cast<char>(c.value);
    else
      putU32(state, c.field, c.value);
    std::string next = toyMessage("more");
    rdr::MemInStream in(next.data(), static_cast<int>(next.size()));
    ToyInStream s(&in, c.inPlace);
    rdr::MemInStream st(state.data(), static_cast<int>(state.size()));
    try {
      s.serializeIn(&st);
      ADD_FAILURE() << "the state was accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(c.text, e.text);
    }
    try {
      s.check(false, 1);
      ADD_FAILURE() << "the stream went on after a refused state";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(c.text, e.text);
    }
  }
}

TEST(TaggedInStream, truncatedStateLeavesTheStreamFailed)
{
  std::string state = midMessageState(true);
  for (size_t len : {size_t(0), size_t(10), state.size() - 1}) {
    rdr::MemInStream in("", 0);
    ToyInStream s(&in, true);
    rdr::MemInStream st(state.data(), static_cast<int>(len));
    EXPECT_THROW(s.serializeIn(&st), rdr::EndOfStream);
    EXPECT_THROW(s.check(false, 1), plat::Exception);
  }
}

}  // namespace
