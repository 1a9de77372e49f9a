/*
 * Pins the byte layout of cipher suite records and of the negotiation transcript. Records are
 * built in memory, written to a MemOutStream and compared with hand-written bytes, then read back
 * through a MemInStream. Comparisons go through std::string with an explicit length, so NUL bytes
 * count.
 */
#include "libs/rfb/CipherSuiteRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"

namespace {

std::string bytesOf(rdr::MemOutStream& out)
{
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

std::string bytesOf(const plat::MBuf<unsigned char>& b)
{
  return std::string(reinterpret_cast<const char*>(b.data), b.length);
}

rfb::CipherSuiteRecord record(const char* name, const char* data, rfb::U16List suites)
{
  rfb::CipherSuiteRecord r;
  snprintf(r.name, sizeof(r.name), "%s", name);
  r.data.assignConcat(static_cast<int>(strlen(data)), data);
  r.suites = suites;
  return r;
}

}  // namespace

TEST(CipherSuiteRecordTest, EmptyRecordIsFiveBytes)
{
  rdr::MemOutStream out;
  rfb::CipherSuiteRecord().write(out);
  // One length byte for the name, a two-byte data length and a two-byte suite count: 1 + 2 + 2 =
  // 5.
  EXPECT_EQ(bytesOf(out), std::string(5, '\0'));
}

TEST(CipherSuiteRecordTest, ListRoundTrip)
{
  rfb::CipherSuiteRecordList list;
  list.push_back(record("psk-id", "\x01\x02", {0x0402, 0x0602}));
  list.push_back(record("x", "", {}));
  rdr::MemOutStream out;
  rfb::writeCipherSuiteRecords(out, list);
  // The list count takes 2 bytes, the first record 7 + 4 + 6 = 17 and the second 2 + 2 + 2 = 6,
  // together 25.
  EXPECT_EQ(bytesOf(out), std::string("\x00\x02"
                                      "\x06psk-id\x00\x02\x01\x02\x00\x02\x04\x02\x06\x02"
                                      "\x01x\x00\x00\x00\x00",
                                      25));

  rdr::MemInStream in(out.data(), out.length());
  rfb::CipherSuiteRecordList back;
  // A leftover entry shows that reading replaces the list: the size afterwards is 2, not 3.
  back.push_back(rfb::CipherSuiteRecord());
  rfb::readCipherSuiteRecords(back, in);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_STREQ(back[0].name, "psk-id");
  EXPECT_EQ(bytesOf(back[0].data), "\x01\x02");
  EXPECT_EQ(back[0].suites, (rfb::U16List{0x0402, 0x0602}));
  EXPECT_STREQ(back[1].name, "x");
  EXPECT_EQ(back[1].data.length, 0);

  rfb::CipherSuiteRecordList picked;
  rfb::selectCipherSuiteRecords(picked, back, 0x0602);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_STREQ(picked[0].name, "psk-id");
  // Different pointers: the picked record has its own copy of the data.
  EXPECT_NE(picked[0].data.data, back[0].data.data);
  // picked still holds a record here, so selection has to clear its output even when nothing
  // matches.
  rfb::selectCipherSuiteRecords(picked, back, 0x0202);
  EXPECT_TRUE(picked.empty());
}

TEST(CipherSuiteRecordTest, LongNamesAreCutAtACharacterAndFullyConsumed)
{
  struct Case {
    std::string name;
    std::string kept;
  } cases[] = {
      {std::string(40, 'n'), std::string(31, 'n')},
      // 30 ASCII bytes then a two-byte character: the character does not fit.
      {std::string(30, 'a') + "\xc3\xa9" + "zz", std::string(30, 'a')},
      {std::string(29, 'a') + "\xc3\xa9" + "zz", std::string(29, 'a') + "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    std::string wire;
    wire += static_cast<char>(c.name.size());
    wire += c.name;
    wire += std::string("\x00\x00\x00\x00", 4);
    wire += "tail";
    rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
    rfb::CipherSuiteRecord r(in);
    EXPECT_EQ(std::string(r.name), c.kept);
    char rest[4];
    // If reading stopped at the kept part of a name, its remaining bytes would be taken for the
    // lengths and "tail" would not come next.
    const uint8_t* p = in.readBytes(rest, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "tail");
  }
}

TEST(CipherSuiteRecordTest, TruncatedRecordEndsTheStream)
{
  // The data length says 5, but two bytes follow.
  const char wire[] = "\x02id\x00\x05xy";
  rdr::MemInStream in(wire, sizeof(wire) - 1);
  EXPECT_THROW(rfb::CipherSuiteRecord r(in), rdr::EndOfStream);
}

TEST(CipherSuiteRecordTest, TranscriptMatchesTheWireLayout)
{
  plat::MBuf<unsigned char> out(false);
  // Two versions of 8 bytes, 2 + 4 for the suites, 1 for the flag, 2 for the empty record list and
  // 2 for the last suite make 27.
  rfb::buildNegotiationTranscript(out, 5, 0, {0x0202, 0x0303}, false, {}, 5, 0, 0x0303);
  const unsigned char expected[] = {0, 0, 0, 5, 0, 0, 0, 0, 0, 2, 2, 2, 3, 3,
                                    0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 3, 3};
  ASSERT_EQ(out.length, 27);
  EXPECT_EQ(bytesOf(out), std::string(reinterpret_cast<const char*>(expected), 27));
  // The buffer was created with false, so the builder itself turns wiping on.
  EXPECT_TRUE(out.wipe);

  // The client's flag and records are re-encoded from what was read.
  rfb::CipherSuiteRecordList records;
  records.push_back(record("k", "d", {0x0602}));
  rfb::buildNegotiationTranscript(out, 4, 1, {0x0602}, true, records, 5, 0, 0x0602);
  // The builder replaces the 27 bytes already in out. The "d" starts a new literal because \x01d
  // would be read as a single hex escape.
  EXPECT_EQ(bytesOf(out), std::string("\x00\x00\x00\x04\x00\x00\x00\x01"
                                      "\x00\x01\x06\x02"
                                      "\x01"
                                      "\x00\x01\x01k\x00\x01"
                                      "d\x00\x01\x06\x02"
                                      "\x00\x00\x00\x05\x00\x00\x00\x00"
                                      "\x06\x02",
                                      34));
}
