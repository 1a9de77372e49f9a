/*
 * Drives TaggedOutStream through a toy subclass whose sealing can be predicted byte for byte.
 * Plaintext collects in the stream's window, a full window or a flush seals it, and a memory
 * stream receives a 16-bit length, the ciphertext and the tag, which toyMessage builds
 * independently for comparison. Later tests hand a half-filled stream over through its serialized
 * state and feed in states that must be refused.
 */
#include "lib2/crypto/TaggedOutStream.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"

namespace {

// Seals by XOR with 0x5a and a 3-byte tag "TAG"; with send false it asks
// for nothing to be sent.
class ToyOutStream : public crypto::TaggedOutStream {
public:
  ToyOutStream(rdr::OutStream* out, int maxItemSize)
      : TaggedOutStream(out, 3, maxItemSize), send(true), seals(0)
  {
  }

  bool send;
  int seals;

protected:
  bool sealMessage() override
  {
    seals++;
    // The plaintext starts two bytes into buf because the length field goes in front of it; this
    // method leaves that field alone. ptr marks the end of the plaintext, so the tag needs three
    // more bytes of room behind it.
    for (uint8_t* p = buf + 2; p < ptr; p++)
      *p ^= 0x5a;
    ptr[0] = 'T';
    ptr[1] = 'A';
    ptr[2] = 'G';
    return send;
  }
};

// An underlying stream that only reports how much it could take.
class FixedRoom : public rdr::OutStream {
public:
  explicit FixedRoom(int room) : room(room) {}
  int length() override { return 0; }
  int writableBytes() override { return room; }
  int overrun(int, int) override { throw plat::Exception("FixedRoom is not written to"); }

private:
  int room;
};

std::string written(const rdr::MemOutStream& out)
{
  return std::string(reinterpret_cast<const char*>(out.data()),
                     static_cast<size_t>(const_cast<rdr::MemOutStream&>(out).length()));
}

std::string toyMessage(const std::string& plain)
{
  std::string m;
  // The length is big-endian, counts the plaintext without the tag and is not XORed.
  m += static_cast<char>(plain.size() >> 8);
  m += static_cast<char>(plain.size() & 0xff);
  for (char c : plain)
    m += static_cast<char>(c ^ 0x5a);
  return m + "TAG";
}

TEST(TaggedOutStream, messagesAreCutAtMaxItemSizeAndAtFlush)
{
  rdr::MemOutStream out;
  ToyOutStream s(&out, 8);
  s.writeBytes("12345678", 8);
  EXPECT_EQ("", written(out)) << "a full window waits for the next byte or a flush";
  s.flush();
  EXPECT_EQ(toyMessage("12345678"), written(out));
  s.flush();
  EXPECT_EQ(1, s.seals) << "nothing pending: no empty message";
  // The ninth byte finds the window full, which seals abcdefgh and leaves i pending. writeU32 adds
  // four bytes behind it, so the next message holds five, and the total is 8 + 9 + 4 = 21.
  s.writeBytes("abcdefghi", 9);
  EXPECT_EQ(toyMessage("12345678") + toyMessage("abcdefgh"), written(out));
  s.writeU32(0x41424344);
  s.flushMessage();
  EXPECT_EQ(toyMessage("12345678") + toyMessage("abcdefgh") + toyMessage("iABCD"), written(out));
  EXPECT_EQ(21, s.length());
}

TEST(TaggedOutStream, unsentMessagesStillCount)
{
  rdr::MemOutStream out;
  ToyOutStream s(&out, 8);
  s.send = false;
  s.writeBytes("abc", 3);
  s.flush();
  EXPECT_EQ("", written(out));
  EXPECT_EQ(3, s.length());
}

TEST(TaggedOutStream, itemsLargerThanAMessageAreRefused)
{
  rdr::MemOutStream out;
  ToyOutStream s(&out, 3);
  s.writeBytes("ab", 2);
  try {
    s.writeU32(1);
    ADD_FAILURE() << "a 4-byte item went into 3-byte messages";
  } catch (plat::Exception& e) {
    EXPECT_STREQ("TaggedOutStream overrun: max itemSize exceeded", e.text);
  }
  s.flush();
  EXPECT_EQ(toyMessage("ab"), written(out)) << "the pending plaintext is kept";
}

TEST(TaggedOutStream, writableBytesCountsWholeAndPartialMessages)
{
  // A message costs 2 length bytes and 3 tag bytes, so a full one takes 13. Of 19 bytes of room,
  // one full message leaves 6, which carry 1 more byte: 9. Of 18 it leaves 5, which carry nothing.
  struct Case {
    int underlying;
    int expected;
  } cases[] = {{0, 0}, {5, 0}, {6, 1}, {13, 8}, {18, 8}, {19, 9}, {26, 16}, {27, 16}};
  for (const Case& c : cases) {
    FixedRoom out(c.underlying);
    ToyOutStream s(&out, 8);
    EXPECT_EQ(c.expected, s.writableBytes()) << "underlying " << c.underlying;
  }
}

std::string stateOf(ToyOutStream& s)
{
  rdr::MemOutStream st;
  s.serializeOut(&st);
  return written(st);
}

TEST(TaggedOutStream, statesCarryPendingPlaintext)
{
  rdr::MemOutStream out1, out2;
  ToyOutStream s1(&out1, 8);
  s1.writeBytes("abcdefghijk", 11);
  std::string state = stateOf(s1);
  // The item size 0 given here gives way to the 8 in the state. The length of 11 covers the 8
  // bytes already sealed by s1 and the pending ijk, which lmnop then fills up to a whole message.
  ToyOutStream s2(&out2, 0);
  rdr::MemInStream in(state.data(), static_cast<int>(state.size()));
  s2.serializeIn(&in);
  EXPECT_EQ(11, s2.length());
  s2.writeBytes("lmnopq", 6);
  s2.flush();
  EXPECT_EQ(toyMessage("ijklmnop") + toyMessage("q"), written(out2));
}

TEST(TaggedOutStream, inconsistentStatesAreRefused)
{
  // 65536 is one more than the 16-bit length field can express. 0x80000000 would turn negative as
  // a signed int and slip past a signed comparison with the window size.
  struct Case {
    uint32_t maxItemSize;
    uint32_t pending;
    const char* text;
  } cases[] = {
      {0, 0, "TaggedOutStream: invalid state: maxItemSize"},
      {65536, 0, "TaggedOutStream: invalid state: maxItemSize"},
      {8, 9, "TaggedOutStream: plainLen exceeds bufSize"},
      {8, 0x80000000u, "TaggedOutStream: plainLen exceeds bufSize"},
  };
  for (const Case& c : cases) {
    rdr::MemOutStream st;
    st.writeU32(c.maxItemSize);
    st.writeU32(0);
    st.writeU32(c.pending);
    st.writeBytes("0123456789", 10);
    std::string state = written(st);
    rdr::MemOutStream out;
    ToyOutStream s(&out, 0);
    rdr::MemInStream in(state.data(), static_cast<int>(state.size()));
    try {
      s.serializeIn(&in);
      ADD_FAILURE() << "the state was accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(c.text, e.text);
    }
    EXPECT_THROW(s.writeU8(1), plat::Exception) << "a refused state leaves the stream failed";
    EXPECT_THROW(s.flush(), plat::Exception);
    EXPECT_EQ("", written(out));
  }
}

}  // namespace
