/*
 * Exercises rfb::Connection without a network: input comes from memory streams, output is compared
 * byte by byte. The tests follow the version exchange, the serialized state record, the conversion
 * of wire strings and cut text, the pixel format check, and closing. The protocol version decides
 * the text encoding, so the text tests set it directly instead of running an exchange. Two boolean
 * parameters can force UTF-8 and are shared between connections, which is why tests change them
 * through BoolSetting.
 */
#include "libs/rfb/Connection.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/ConnCallback.h"
#include "libs/rfb/ProtocolError.h"

namespace {

std::string bytesOf(rdr::MemOutStream& out)
{
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

// Sets a boolean parameter for one test and restores it afterwards.
class BoolSetting {
public:
  // The old value is read in the initializer list, before the body overwrites it. The destructor
  // puts it back even when an ASSERT or an exception leaves the test early.
  BoolSetting(plat::BoolParameter& p, bool value) : param(p), old(p.getBool())
  {
    param.setFromString(value ? "1" : "0", 0);
  }
  ~BoolSetting() { param.setFromString(old ? "1" : "0", 0); }

private:
  plat::BoolParameter& param;
  bool old;
};

// Sets the version in use and leaves the peer and sent versions as they are.
void setVersion(rfb::Connection& c, int major, int minor)
{
  c.majorVersion = major;
  c.minorVersion = minor;
}

}  // namespace

TEST(ConnectionTest, ReadVersionAcceptsAndRefuses)
{
  // The message is "RFB ", three characters for the major number, a dot, three for the minor
  // number and one last byte. A number may have leading blanks or a sign, so "-07" reads as -7,
  // but a field of blanks or NUL bytes is refused, and so is a dot in another place.
  struct Case {
    std::string wire;
    bool accepted;
    int major, minor;
  } cases[] = {
      {"RFB 003.008\n", true, 3, 8},
      {"RFB 005.000\n", true, 5, 0},
      {"RFB 004.001\n", true, 4, 1},
      // The last byte only has to end the number.
      {"RFB 003.008 ", true, 3, 8},
      {"RFB 003.008x", true, 3, 8},
      {"RFB 003.0089", false, 0, 0},
      {"RFB   3.  7\n", true, 3, 7},
      {"RFB +03.-07\n", true, 3, -7},
      {"RFX 003.008\n", false, 0, 0},
      {"rfb 003.008\n", false, 0, 0},
      {"RFB 003,008\n", false, 0, 0},
      {"RFB 03.0008\n", false, 0, 0},
      {"RFB 0003.008", false, 0, 0},
      {"RFB 0a3.008\n", false, 0, 0},
      {"RFB    .008\n", false, 0, 0},
      {std::string("RFB 003.\0\0\0\n", 12), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire.c_str());
    rfb::Connection conn(nullptr);
    // 9.9 occurs in none of the cases, so a refused message that still changed the version would
    // show up below.
    setVersion(conn, 9, 9);
    rdr::MemInStream in(c.wire.data(), 12);
    EXPECT_EQ(conn.readVersion(in), c.accepted);
    // The twelve bytes are consumed even when the message is refused.
    EXPECT_EQ(in.pos(), 12);
    if (c.accepted) {
      EXPECT_EQ(conn.peerMajor, c.major);
      EXPECT_EQ(conn.peerMinor, c.minor);
      EXPECT_EQ(conn.majorVersion, c.major);
      EXPECT_EQ(conn.minorVersion, c.minor);
    } else {
      EXPECT_EQ(conn.majorVersion, 9);
      EXPECT_EQ(conn.minorVersion, 9);
    }
  }
}

TEST(ConnectionTest, ReadVersionWaitsForTwelveBytes)
{
  rfb::Connection conn(nullptr);
  rdr::MemInStream in("RFB 003.00", 10);
  // With ten bytes there is nothing to accept or refuse yet, so the call throws instead of
  // returning false.
  EXPECT_THROW(conn.readVersion(in), rdr::EndOfStream);
}

TEST(ConnectionTest, ParseAndWriteVersion)
{
  // No text means 5.0. The numbers take C prefixes: in "0x4.010" the major number is hexadecimal 4
  // and the minor number is octal 010, that is 8.
  struct Case {
    const char* text;
    const char* wire;
  } cases[] = {
      {nullptr, "RFB 005.000\n"}, {"", "RFB 005.000\n"},   {"3.8", "RFB 003.008\n"},
      {"4.1", "RFB 004.001\n"},   {"0x4.010", "RFB 004.008\n"},
  };
  for (const Case& c : cases) {
    rfb::Connection conn(nullptr);
    conn.parseVersion(c.text);
    rdr::MemOutStream out;
    conn.writeVersion(out, true);
    EXPECT_EQ(bytesOf(out), c.wire);
    // Writing also records the version as sent, which the state record later carries.
    EXPECT_EQ(conn.sentMajor, conn.majorVersion);
    EXPECT_EQ(conn.sentMinor, conn.minorVersion);
  }
  // Both numbers and the dot are required; a missing or unreadable part throws.
  for (const char* bad : {"5", "x.0", "5.", ".1"}) {
    rfb::Connection conn(nullptr);
    EXPECT_THROW(conn.parseVersion(bad), plat::BadInt) << bad;
  }
}

// ---- State record

namespace {

// Gives the fields distinct values, so that swapped fields change the bytes. The height needs more
// than 16 bits, one encoding is negative, and the extensions go in out of order. Returns the
// address of its argument to allow a chained call.
rfb::Connection* filled(rfb::Connection& c)
{
  c.supportsCopyRect = true;
  c.supportsCursor = false;
  c.supportsDesktopSize = true;
  setVersion(c, 5, 0);
  c.peerMajor = 4;
  c.peerMinor = 1;
  c.sentMajor = 5;
  c.sentMinor = 0;
  c.width = 1920;
  c.height = 0x12345;
  c.name = "desk";
  c.peerEncs = {1, -223, 16};
  c.peerExts.insert("b");
  c.peerExts.insert("a");
  c.pf = PixelFormat::rgb888();
  c.extState = 2;
  return &c;
}

}  // namespace

TEST(ConnectionTest, StateRecordLayoutAndRoundTrip)
{
  rfb::Connection a(nullptr);
  rdr::MemOutStream out;
  filled(a)->serialize(out);
  std::string pf;
  {
    // The pixel format bytes come from its own writer, so this test fixes where they stand in the
    // record, not their layout.
    rdr::MemOutStream pfOut;
    PixelFormat::rgb888().write(pfOut);
    pf = bytesOf(pfOut);
  }
  // Three flags and three versions of two bytes make 9; width 1920 is 0x780 in four bytes, as is
  // the height. The name has a one-byte length. Encodings are a two-byte count and 16-bit values,
  // so -223 becomes 0xff21. The extensions come out sorted, "a" before "b", and the last byte is
  // extState.
  std::string expected = std::string("\x01\x00\x01\x05\x00\x04\x01\x05\x00", 9) +
                         std::string("\x00\x00\x07\x80\x00\x01\x23\x45", 8) + "\x04" "desk" +
                         std::string("\x00\x03\x00\x01\xff\x21\x00\x10", 8) +
                         std::string("\x00\x02\x01" "a" "\x01" "b", 6) + pf + "\x02";
  EXPECT_EQ(bytesOf(out), expected);

  rfb::Connection b(nullptr);
  b.versionAdjusted = true;
  b.name = "old";
  // Five old encodings against three in the record show that the list is replaced, not overwritten
  // in part.
  b.peerEncs = {7, 7, 7, 7, 7};
  rdr::MemInStream in(out.data(), out.length());
  b.unserialize(in);
  EXPECT_EQ(in.pos(), out.length());
  EXPECT_STREQ(b.name.get(), "desk");
  EXPECT_EQ(b.peerEncs, (std::vector<int32_t>{1, -223, 16}));
  EXPECT_EQ(b.height, 0x12345);
  EXPECT_TRUE(b.pf.equal(PixelFormat::rgb888()));
  // What the record does not hold is left alone.
  EXPECT_TRUE(b.versionAdjusted);

  rdr::MemOutStream again;
  // Serializing the copy also covers the fields that are not compared one by one above.
  b.serialize(again);
  EXPECT_EQ(bytesOf(again), bytesOf(out));
}

TEST(ConnectionTest, StateRecordEdgeCases)
{
  rfb::Connection a(nullptr);
  // Encodings keep their low 16 bits, read back as signed: 65536 becomes 0 and 32768 becomes
  // -32768, while -223 and 32767 survive.
  a.peerEncs = {65536, 32768, -223, -32768, 32767};
  std::string longName(300, 'n');
  a.name = longName.c_str();
  rdr::MemOutStream out;
  a.serialize(out);

  rfb::Connection b(nullptr);
  b.peerExts.insert("kept");
  rdr::MemInStream in(out.data(), out.length());
  b.unserialize(in);
  EXPECT_EQ(b.peerEncs, (std::vector<int32_t>{0, -32768, -223, -32768, 32767}));
  EXPECT_EQ(std::string(b.name.get()), std::string(255, 'n'));
  // The reader adds to the extensions it has.
  EXPECT_EQ(b.peerExts.count("kept"), 1u);

  // A name cut to the record's limit keeps whole characters: 254 bytes and
  // then a two-byte character do not fit in 255.
  rfb::Connection c(nullptr);
  std::string utf8 = std::string(254, 'u') + "\xc3\xa9" "tail";
  c.name = utf8.c_str();
  rdr::MemOutStream cut;
  c.serialize(cut);
  rdr::MemInStream cutIn(cut.data(), cut.length());
  rfb::Connection d(nullptr);
  d.unserialize(cutIn);
  EXPECT_EQ(std::string(d.name.get()), std::string(254, 'u'));

  // Truncated records end the stream.
  for (int n : {0, 5, 20, out.length() - 1}) {
    rdr::MemInStream shortIn(out.data(), n);
    rfb::Connection e(nullptr);
    EXPECT_THROW(e.unserialize(shortIn), rdr::EndOfStream) << n;
  }
}

TEST(ConnectionTest, StateRecordListLimits)
{
  rfb::Connection a(nullptr);
  // 65536 is the first size that no longer fits the two-byte count; 65535, used further down,
  // still does.
  a.peerEncs.assign(65536, 1);
  rdr::MemOutStream out;
  try {
    a.serialize(out);
    FAIL() << "no assertion";
  } catch (plat::AssertionFail& e) {
    // The expected text includes the number after the path, so a change to it in the assertion has
    // to be made here too.
    EXPECT_STREQ(e.text, "Assertion 'peerEncs.length() >= 0 && peerEncs.length() < 65536' failed "
                         "at libs/rfb/Connection:264");
  }
  // The fields before the list are written, nothing of the list.
  EXPECT_EQ(out.length(), 9 + 8 + 1);

  a.peerEncs.assign(65535, 1);
  // Distinct numbers as text, so the set really reaches 65536 entries.
  for (int i = 0; i < 65536; i++)
    a.peerExts.insert(std::to_string(i).c_str());
  rdr::MemOutStream out2;
  try {
    a.serialize(out2);
    FAIL() << "no assertion";
  } catch (plat::AssertionFail& e) {
    EXPECT_STREQ(e.text, "Assertion 'peerExts.size() < 65536' failed at libs/rfb/Connection:267");
  }
  // Now the encodings are complete, 2 + 2 * 65535 bytes after the first 18, and output stops
  // before the extension count.
  EXPECT_EQ(out2.length(), 9 + 8 + 1 + 2 + 2 * 65535);
}

// ---- Wire texts

TEST(ConnectionTest, WireTextsByPeerAndParameter)
{
  const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac \xe2\x98\x83";  // café € ☃
  // Peers up to 4.0 get one byte per character, with 0x80 for the euro sign and "?" for the
  // snowman, which has no such byte. From 4.1 on, or with the parameter set, the text goes out as
  // UTF-8.
  struct Case {
    int major, minor;
    bool utf8Always;
    std::string out;  // what goes on the wire
  } cases[] = {
      {3, 8, false, "caf\xe9 \x80 ?"},
      {4, 0, false, "caf\xe9 \x80 ?"},
      {3, 8, true, utf8},
      {4, 1, false, utf8},
      {5, 0, false, utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) +
                 (c.utf8Always ? " always" : ""));
    BoolSetting always(rfb::Connection::utf8WireAlways(), c.utf8Always);
    rfb::Connection conn(nullptr);
    setVersion(conn, c.major, c.minor);
    rdr::MemOutStream out;
    conn.writeWireString(out, utf8.c_str());
    EXPECT_EQ(bytesOf(out), std::string(1, static_cast<char>(c.out.size())) + c.out);

    rdr::MemOutStream out32;
    conn.writeWireString32(out32, utf8.c_str());
    // Skips the four-byte length and compares the text alone.
    EXPECT_EQ(bytesOf(out32).substr(4), c.out);

    // And back: what the peer sends in its encoding arrives as UTF-8.
    rdr::MemInStream in(out.data(), out.length());
    // The snowman was lost on the way out, so an old peer's text comes back with the "?" in its
    // place.
    std::string expectedBack = c.out == utf8 ? utf8 : "caf\xc3\xa9 \xe2\x82\xac ?";
    EXPECT_EQ(conn.readWireString(in), expectedBack);
  }
}

TEST(ConnectionTest, InvalidUtf8FromNewPeersIsRepaired)
{
  rfb::Connection conn(nullptr);
  setVersion(conn, 4, 1);
  const char wire[] = "\x05" "a\xff" "b\xc3";
  // The length 5 covers the four text bytes and the literal's terminating NUL, which is why 6
  // bytes are passed. The unfinished sequence at the end, 0xc3, also becomes U+FFFD.
  rdr::MemInStream in(wire, 6);
  EXPECT_STREQ(conn.readWireString(in), "a\xef\xbf\xbd" "b\xef\xbf\xbd");

  char valid[] = "ok \xe2\x82\xac";
  // Valid text comes back as the same pointer, without a copy. With false as the second argument,
  // invalid text is handed back unrepaired in the same way.
  EXPECT_EQ(conn.wireToUtf8(valid, true), valid);
  char invalid[] = "x\x80y";
  EXPECT_EQ(conn.wireToUtf8(invalid, false), invalid);
  EXPECT_STREQ(conn.wireToUtf8(invalid, true), "x\xef\xbf\xbdy");

  const char wire32[] = "\x00\x00\x00\x02\xff" "a";
  rdr::MemInStream in32(wire32, 6);
  EXPECT_STREQ(conn.readWireString32(in32, 10), "\xef\xbf\xbd" "a");
  rdr::MemInStream tooLong(wire32, 6);
  // The limit applies to the length sent by the peer: 2 is more than 1, while the limit of 10
  // above let the same bytes through.
  EXPECT_THROW(conn.readWireString32(tooLong, 1), rdr::StringTooLongException);
}

TEST(ConnectionTest, LongWireTextsAreCutAtCharacters)
{
  // 254 ASCII bytes and then the euro sign: UTF-8 peers get 254 bytes,
  // Latin-1 peers 255 (the euro sign is one byte there).
  std::string text = std::string(254, 'e') + "\xe2\x82\xac" "more";
  rfb::Connection utf8Peer(nullptr);
  setVersion(utf8Peer, 5, 0);
  rdr::MemOutStream out;
  utf8Peer.writeWireString(out, text.c_str());
  // The euro sign takes three bytes in UTF-8, and 254 + 3 exceeds 255, so the length byte is 254,
  // or 0xfe.
  EXPECT_EQ(bytesOf(out), "\xfe" + std::string(254, 'e'));

  BoolSetting latin1(rfb::Connection::utf8WireAlways(), false);
  rfb::Connection oldPeer(nullptr);
  setVersion(oldPeer, 3, 8);
  rdr::MemOutStream out2;
  oldPeer.writeWireString(out2, text.c_str());
  EXPECT_EQ(bytesOf(out2), "\xff" + std::string(254, 'e') + "\x80");
}

TEST(ConnectionTest, CutTextByPeerAndParameter)
{
  // Cut text follows the same version rule as wire strings but has its own parameter. An invalid
  // byte from a UTF-8 peer becomes U+FFFD on receipt, and that replacement is what goes back out.
  struct Case {
    int major, minor;
    bool cutTextAlways;
    std::string wire;
    std::string received;  // UTF-8, from the wire
    std::string sentBack;  // the received text written to the same peer
  } cases[] = {
      {3, 8, false, "\x80 \xe9", "\xe2\x82\xac \xc3\xa9", "\x80 \xe9"},
      {4, 0, false, "\xff", "\xc3\xbf", "\xff"},
      {3, 8, true, "\xe2\x82\xac", "\xe2\x82\xac", "\xe2\x82\xac"},
      {4, 1, false, "\xe2\x82\xac", "\xe2\x82\xac", "\xe2\x82\xac"},
      {4, 1, false, "a\x80z", "a\xef\xbf\xbdz", "a\xef\xbf\xbdz"},
      {5, 0, false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + c.received);
    BoolSetting always(rfb::Connection::utf8CutTextAlways(), c.cutTextAlways);
    rfb::Connection conn(nullptr);
    setVersion(conn, c.major, c.minor);
    // The extra bytes must not appear in the result, since the length alone marks the end of the
    // text.
    std::string wire = c.wire + "trailing";
    rfb::Connection::Text in =
        conn.cutTextFromWire(static_cast<int>(c.wire.size()), &wire[0]);
    EXPECT_EQ(std::string(in.data, in.length), c.received);
    // Copies the text first, so the input of the second call does not depend on what in.data
    // points to.
    std::string received(in.data, in.length);
    rfb::Connection::Text out =
        conn.cutTextToWire(static_cast<int>(received.size()), &received[0]);
    EXPECT_EQ(std::string(out.data, out.length), c.sentBack);
  }
  rfb::Connection conn(nullptr);
  setVersion(conn, 3, 3);
  char none[] = "x";
  // A negative length counts as empty.
  EXPECT_EQ(conn.cutTextFromWire(-5, none).length, 0);
  EXPECT_EQ(conn.cutTextToWire(-5, none).length, 0);
}

TEST(ConnectionTest, CutTextRepairKeepsEveryByteUpToItsLength)
{
  using namespace std::string_literals;
  const std::string fffd = "\xef\xbf\xbd";
  // NUL bytes are part of cut text, so repair must go on past them. In "\xe2\x82\0\xac" the NUL
  // splits the sequence: the two bytes before it give one U+FFFD and the byte after it gives
  // another.
  struct Case {
    const char* what;
    std::string wire;
    std::string received;
  } cases[] = {
      {"valid", "a\0b\xc3\xa9"s, "a\0b\xc3\xa9"s},
      {"bad before a NUL", "a\x80\0bc"s, "a" + fffd + "\0bc"s},
      {"bad after a NUL", "ab\0c\x80"s, "ab\0c"s + fffd},
      {"bad on both sides", "\xff\0\0\x80"s, fffd + "\0\0"s + fffd},
      // No sequence reads across a NUL byte.
      {"a sequence cut by a NUL", "\xe2\x82\0\xac"s, fffd + "\0"s + fffd},
      {"NUL bytes at both ends", "\0\x80\0"s, "\0"s + fffd + "\0"s},
      {"NUL bytes only", "\0\0"s, "\0\0"s},
      {"bad without a NUL", "x\xc0\xafy"s, "x" + fffd + "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rfb::Connection conn(nullptr);
    setVersion(conn, 4, 1);
    // Puts a byte other than NUL right behind the text, so the check below can tell the wire
    // buffer from a repaired copy.
    std::string wire = c.wire + "\xfftrailing";
    rfb::Connection::Text in =
        conn.cutTextFromWire(static_cast<int>(c.wire.size()), &wire[0]);
    EXPECT_EQ(std::string(in.data, in.length), c.received);
    // Always terminated after its length, as a repaired copy is.
    EXPECT_EQ(in.data[in.length], c.wire == c.received ? '\xff' : '\0');
  }
}

TEST(ConnectionTest, PixelFormatCheck)
{
  // Accepted formats have 8, 16, 24 or 32 bpp and a depth from 1 up to bpp. Without true colour,
  // 16 bpp with depth 9 is refused, while 8 bpp with depth 8 passes.
  struct Case {
    int bpp, depth;
    bool trueColour, valid;
  } cases[] = {
      {32, 24, true, true}, {8, 8, false, true},  {16, 16, true, true}, {24, 24, true, true},
      {8, 1, false, true},  {8, 0, true, false},  {8, 16, true, false}, {12, 12, true, false},
      {16, 9, false, false}, {32, 32, true, true},
  };
  for (const Case& c : cases) {
    rfb::Connection conn(nullptr);
    PixelFormat f = PixelFormat::rgb888();
    f.bpp = static_cast<uint8_t>(c.bpp);
    f.depth = static_cast<uint8_t>(c.depth);
    f.trueColour = c.trueColour;
    if (c.valid) {
      conn.checkPixelFormat(f);
      EXPECT_EQ(conn.pf.bpp, c.bpp);
    } else {
      EXPECT_THROW(conn.checkPixelFormat(f), rfb::ProtocolError) << c.bpp << "/" << c.depth;
      // A refused format leaves the connection's current one as it was.
      EXPECT_TRUE(conn.pf.equal(PixelFormat()));
    }
  }
  rfb::Connection conn(nullptr);
  // A default format has 8 bpp, max 7,7,3 and shift 0,3,6, which is where the numbers in the
  // message come from.
  PixelFormat f;
  f.depth = 0;
  try {
    conn.checkPixelFormat(f);
    FAIL();
  } catch (rfb::ProtocolError& e) {
    EXPECT_STREQ(e.type, "ProtocolError");
    EXPECT_STREQ(e.text, "RFB protocol error: bad pixel format: depth 0 (8 bpp) rgb max 7,7,3 "
                         "shift 0,3,6");
  }
}

// ---- Close and errors

namespace {

// Records callbacks as text in call order, so a test can compare the whole sequence at once.
class RecordingCallback : public rfb::ConnCallback {
public:
  void closeReceived(rfb::Connection*, const rfb::ConnClose& cc) override
  {
    events.push_back(std::string("closeReceived ") + cc.text);
  }
  void syncReceived(rfb::Connection*, unsigned id, bool isReply) override
  {
    events.push_back("sync " + std::to_string(id) + (isReply ? " reply" : ""));
  }
  void versionNegotiated(rfb::Connection*) override { events.push_back("versionNegotiated"); }
  void cutTextReceived(rfb::Connection*, int length, const char* text) override
  {
    // Built with the length, because cut text may contain NUL bytes.
    events.push_back("cutText " + std::string(text, length));
  }
  std::vector<std::string> events;
};

}  // namespace

TEST(ConnectionTest, MakeConnCloseKeepsClosesAndConvertsOtherErrors)
{
  rfb::ConnCallback cb;
  // The result is a plain ConnClose, yet it still carries the type name, flags and reason of the
  // AuthFailure.
  rfb::ConnClose auth = cb.makeConnClose(rfb::AuthFailure("no", 13));
  EXPECT_STREQ(auth.type, "AuthFailure");
  EXPECT_EQ(auth.flags, 13);
  EXPECT_STREQ(auth.reason, "no");

  rfb::ConnClose other = cb.makeConnClose(rfb::ProtocolError("bad"));
  EXPECT_STREQ(other.text, "RFB protocol error: bad");
  EXPECT_STREQ(other.type, "ProtocolError");
  // Errors that are not closes get flags 3 and no reason.
  EXPECT_EQ(other.flags, 3);
  EXPECT_EQ(other.reason, nullptr);

  EXPECT_EQ(cb.makeConnClose(plat::Exception("plain")).flags, 3);
}

TEST(ConnectionTest, CloseRecordsAndThrows)
{
  RecordingCallback cb;
  rfb::Connection conn(&cb);
  try {
    conn.close(rfb::AuthFailure("refused", 13));
    FAIL();
  } catch (rfb::ConnClose& cc) {
    // close() throws what it has recorded, so the type is still "AuthFailure" and closeInfo holds
    // the same text afterwards.
    EXPECT_STREQ(cc.type, "AuthFailure");
    EXPECT_EQ(cc.flags, 13);
  }
  EXPECT_STREQ(conn.closeInfo.text, "refused");
  EXPECT_STREQ(conn.closeInfo.reason, "refused");

  rfb::ConnClose fromPeer("bye", rfb::ConnClose::FROM_PEER | 1);
  EXPECT_THROW(conn.peerClose(fromPeer), rfb::ConnClose);
  // The earlier close() left no event; the callback hears of closes that come from the peer.
  EXPECT_EQ(cb.events, (std::vector<std::string>{"closeReceived bye"}));
  // FROM_PEER is 16, and 16 | 1 = 17.
  EXPECT_EQ(conn.closeInfo.flags, 17);

  // Outside message processing an error closes the connection; inside, the
  // caller rethrows it.
  conn.inProcessMsg = true;
  // Returning true leaves the error to the caller, and closeInfo still describes the peer's close.
  EXPECT_TRUE(conn.handleException(plat::Exception("late")));
  EXPECT_STREQ(conn.closeInfo.text, "bye");
  conn.inProcessMsg = false;
  // The same error now goes through conversion and close, hence the new text and flags 3.
  EXPECT_THROW(conn.handleException(plat::Exception("late")), rfb::ConnClose);
  EXPECT_STREQ(conn.closeInfo.text, "late");
  EXPECT_EQ(conn.closeInfo.flags, 3);

  rfb::Connection bare(nullptr);
  // Without a callback the peer's close is still recorded and thrown.
  EXPECT_THROW(bare.peerClose(fromPeer), rfb::ConnClose);
  EXPECT_EQ(bare.closeInfo.flags, 17);
}

TEST(ConnectionTest, SuspendMsgsIsNotImplementedInTheBase)
{
  // The block runs in a child process, which has to end with this text on its error output; the
  // test process itself carries on.
  EXPECT_DEATH(
      {
        rfb::Connection conn(nullptr);
        conn.suspendMsgs(true);
      },
      "Assertion '0' failed at libs/rfb/Connection:137: suspendMsgs not implemented");
}
