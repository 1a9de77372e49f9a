/*
 * Checks what a transport inherits from io::Io: the wire form of a set of flags and the answers of
 * methods it does not override. The wire form is a count byte followed by each flag as a length
 * byte and its characters. written() produces those bytes in memory, and the tests feed them back
 * through readFlags to prove the round trip.
 */
#include "lib1/io/Io.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"

namespace {

typedef std::set<plat::String> Flags;

std::vector<uint8_t> written(const Flags& flags)
{
  rdr::MemOutStream out;
  io::Io::writeFlags(&out, flags);
  return std::vector<uint8_t>(out.data(), out.data() + out.length());
}

TEST(IoTest, FlagSetWireForm)
{
  // Byte-wise order, whatever the order of insertion; duplicates collapse.
  Flags flags{"skipAuth", "requiresEncryption", "Z", "skipAuth"};
  // Three flags remain of the four given. 'Z' is 0x5A and sorts before the lowercase letters, so
  // it comes first, with length 1.
  std::vector<uint8_t> expected = {3, 1, 'Z'};
  for (const char* f : {"requiresEncryption", "skipAuth"}) {
    expected.push_back(static_cast<uint8_t>(strlen(f)));
    expected.insert(expected.end(), f, f + strlen(f));
  }
  EXPECT_EQ(written(flags), expected);
  EXPECT_EQ(written(Flags()), std::vector<uint8_t>{0});

  // Reading adds to what is there.
  Flags target{"secureTransport", "Z"};
  rdr::MemInStream in(expected.data(), static_cast<int>(expected.size()));
  io::Io::readFlags(&in, target);
  EXPECT_EQ(target, (Flags{"Z", "requiresEncryption", "secureTransport", "skipAuth"}));
  // The 0xAA after the zero count is a marker: it must still be unread afterwards, which shows
  // that an empty set takes exactly one byte.
  uint8_t none[] = {0, 0xAA};
  rdr::MemInStream empty(none, 2);
  io::Io::readFlags(&empty, target);
  EXPECT_EQ(target.size(), 4u);
  EXPECT_EQ(empty.readU8(), 0xAA);
}

TEST(IoTest, At255FlagsTheCountIsFullAndOneMoreIsFatal)
{
  Flags flags;
  // The numbers 0 to 254 give 255 distinct strings, so none collapses in the set and the count
  // byte reaches 0xFF.
  for (int i = 0; i < 255; i++)
    flags.insert(plat::String(std::to_string(i).c_str()));
  std::vector<uint8_t> wire = written(flags);
  EXPECT_EQ(wire[0], 0xFF);
  Flags back;
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  io::Io::readFlags(&in, back);
  EXPECT_EQ(back, flags);

  flags.insert(plat::String("one too many"));
  // A 256th flag would not fit the count byte. The statement runs in a child process, so its death
  // does not end the test.
  EXPECT_DEATH(written(flags), "Assertion 'flags.size\\(\\) < 256' failed at lib1/io/Io:23");
}

// A transport that keeps every default.
class BareIo : public io::Io {
public:
  void setHandler(io::IoHandler*, bool) override {}
  void shutdown(bool, bool) override {}
  const char* description() override { return "bare"; }
  const char* peerName() override { return "peer"; }
  const char* emptyTextA() override { return ""; }
  const char* emptyTextB() override { return ""; }
  void setTimeout(int) override {}
};

TEST(IoTest, Defaults)
{
  BareIo io;
  EXPECT_EQ(io.fdIo(), nullptr);
  EXPECT_EQ(io.nullResultA(), nullptr);
  EXPECT_EQ(io.nullResultB(), nullptr);
  // Without an override, the endpoint is answered with the text of peerName().
  EXPECT_STREQ(io.peerEndpoint(), "peer");
  EXPECT_DEATH(io.markReadable(),
               "Assertion '0' failed at lib1/io/Io:12.*Io::markReadable\\(\\) not implemented for this Io");
}

}  // namespace
