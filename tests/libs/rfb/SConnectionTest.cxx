/*
 * Drives a server-side RFB connection in memory, feeding it client bytes and comparing the bytes
 * it writes, the state it reaches and the callback events it records. A typical case starts the
 * connection, which writes the version offer, then sends the version answer, the security choice
 * and the ClientInit byte in that order. Output is often taken between steps so that a later
 * comparison sees just the newest bytes. The protocol version parameter and the encoder registry
 * are static and outlive a test, so tests that change them directly put them back.
 */
#include "libs/rfb/SConnection.h"

#include <gtest/gtest.h>

#include "lib1/plat/EnumParameter.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/rfb/PixelFormat.h"
#include "lib2/rfb/Rect.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/Encoder.h"
#include "libs/rfb/SCipherFactoryMgr.h"
#include "libs/rfb/SProtoPreV5.h"
#include "libs/rfb/SProtoV3.h"
#include "libs/rfb/SSecurity.h"
#include "tests/libs/rfb/support/ServerFixture.h"

using testsupport::ServerPipe;
using testsupport::bytesOf;
using testsupport::putU32;
using testsupport::versionBytes;
typedef std::vector<uint8_t> Bytes;
typedef std::vector<std::string> Events;

namespace {

// A list with one suite in it is what lets the connection offer RFB 5. Creating a cipher yields
// null, which is enough here because the test using this class stops once the offer is written.
class OneSuite : public rfb::SCipherFactoryMgr {
public:
  rfb::SCipher* create(int, rfb::SConnection*) override { return nullptr; }
  void listSuites(rfb::U16List& out, const std::set<plat::String>&) override
  {
    out.push_back(suite);
  }
  int suite = 1;
};

class WithCiphers : public testsupport::RecordingCallback {
public:
  // Hands out the address of a member, so the callback object has to outlive the connection that
  // asked for it.
  rfb::SCipherFactoryMgr* getSCipherFactoryMgr(rfb::SConnection*) override { return &ciphers; }
  OneSuite ciphers;
};

// Registered so that an encoding number counts as supported. It may return null because the
// encoding test negotiates and never sends a rectangle.
rfb::Encoder* makeProbe(rfb::SMsgWriter*, int)
{
  return nullptr;
}

}  // namespace

TEST(SConnectionTest, VersionOffered)
{
  // An empty parameter offers the highest version possible: 5.0 with a cipher suite, 4.1 without.
  // Asking for 5.0 with no suite also falls back to 4.1, while 3.8 and 4.0 are offered as set.
  struct Case {
    const char* param;
    bool ciphers;
    const char* sent;
  } cases[] = {{"", true, "RFB 005.000\n"}, {"", false, "RFB 004.001\n"},
               {"5.0", false, "RFB 004.001\n"}, {"3.8", true, "RFB 003.008\n"},
               {"4.0", true, "RFB 004.000\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    rfb::SConnection::protocolVersion().setFromString(c.param, 0);
    WithCiphers withCiphers;
    testsupport::RecordingCallback plain;
    rfb::SConnection conn(c.ciphers ? &withCiphers : &plain);
    rdr::MemOutStream out;
    conn.os = &out;
    conn.start();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.length()), c.sent);
    EXPECT_EQ(conn.state, rfb::SConnection::RFBSTATE_VERSION);
  }
  // The parameter is static, so the last case's value would otherwise carry over into later tests.
  rfb::SConnection::protocolVersion().setFromString("", 0);
}

TEST(SConnectionTest, VersionAnswers)
{
  // The client may not answer with a higher major version than was offered, but a higher minor one
  // is accepted, as 3.8 against an offer of 3.3 shows. An empty error means the answer passed. The
  // malformed answers cover a line of the right 12 bytes with a letter for a digit, and text that
  // is not RFB at all.
  struct Case {
    const char* offer;
    Bytes answer;
    const char* error;
  } cases[] = {
      {"3.8", versionBytes(4, 1), "RFB protocol error: bad major version 4 requested"},
      {"4.1", versionBytes(5, 0), "RFB protocol error: bad major version 5 requested"},
      {"4.1", bytesOf("RFB 003.00x\n"),
       "RFB protocol error: reading version failed: not an RFB client?"},
      {"4.1", bytesOf("GET / HTTP/1.1\r\n"),
       "RFB protocol error: reading version failed: not an RFB client?"},
      {"3.3", versionBytes(3, 8), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer);
    ServerPipe p(c.offer);
    p.conn.start();
    EXPECT_EQ(p.errorOf(c.answer), c.error);
  }
}

TEST(SConnectionTest, ThroughTheStatesToServerInit)
{
  ServerPipe p("3.8");
  p.conn.width = 640;
  p.conn.height = 480;
  p.conn.name = "desk";
  p.conn.start();
  p.send(versionBytes(3, 8));
  // Choosing type 1, None, needs no further client bytes, so the owner is asked and access granted
  // within this one call.
  p.send({1});
  EXPECT_EQ(p.cb.events, (Events{"versionNegotiated", "queryConnection", "authSuccess"}));
  // Drops the version line, the type list and the SecurityResult, leaving just the ServerInit for
  // the last comparison.
  p.takeOutput();
  p.send({0});
  EXPECT_EQ(p.cb.events.back(), "clientInit 0");
  EXPECT_EQ(p.conn.state, rfb::SConnection::RFBSTATE_RUNNING);
  // Width and height as big-endian U16s: 640 is 2 * 256 + 128 and 480 is 1 * 256 + 224. The pixel
  // format, the U32 name length and the name follow.
  Bytes init = {2, 128, 1, 224};
  rdr::MemOutStream pf;
  p.conn.pf.write(pf);
  init.insert(init.end(), pf.data(), pf.data() + pf.length());
  putU32(init, 4);
  Bytes name = bytesOf("desk");
  init.insert(init.end(), name.begin(), name.end());
  EXPECT_EQ(p.takeOutput(), init);
}

TEST(SConnectionTest, OwnerDecidesLater)
{
  ServerPipe p("4.1");
  // With the owner not accepting at once, the connection parks in the querying state until
  // authSuccess is called from outside.
  p.cb.accept = false;
  p.conn.start();
  p.send(versionBytes(4, 1));
  p.send({1});
  EXPECT_EQ(p.conn.state, rfb::SConnection::RFBSTATE_QUERYING);
  p.takeOutput();
  p.conn.authSuccess();
  EXPECT_EQ(p.conn.state, rfb::SConnection::RFBSTATE_CLIENT_INIT);
  // The SecurityResult, U32 0, is written by authSuccess itself and not while the query is open.
  Bytes ok;
  putU32(ok, 0);
  EXPECT_EQ(p.takeOutput(), ok);
  // Only once.
  p.conn.authSuccess();
  EXPECT_TRUE(p.takeOutput().empty());
}

TEST(SConnectionTest, CloseInsideClientInit)
{
  // Closes the connection from inside its own callback, so the code that called clientInit must
  // notice the closing state before it goes on to write a ServerInit.
  class Closer : public testsupport::RecordingCallback {
  public:
    void clientInit(rfb::SConnection* conn, bool) override
    {
      conn->close(rfb::ConnClose("no", 3));
    }
  };
  Closer cb;
  cb.secTypes.types = {1};
  rfb::SConnection::protocolVersion().setFromString("3.8", 0);
  plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);
  testsupport::TestConnection conn(&cb);
  rfb::SConnection::protocolVersion().setFromString("", 0);
  rdr::MemIoStream in;
  rdr::MemOutStream out;
  conn.is = &in;
  conn.os = &out;
  conn.start();
  // The version, the choice of type 1 and the ClientInit byte are queued together, so the loop
  // below runs through the whole handshake without waiting for input.
  Bytes all = versionBytes(3, 8);
  all.push_back(1);
  all.push_back(1);
  in.writeBytes(all.data(), static_cast<int>(all.size()));
  in.flush();
  while (conn.processMsg()) {
  }
  EXPECT_EQ(conn.state, rfb::SConnection::RFBSTATE_CLOSING);
  // The offer and the SecurityResult, no ServerInit.
  EXPECT_EQ(out.length(), 12 + 2 + 4);
}

TEST(SConnectionTest, Encodings)
{
  rfb::Encoder::registerEncoder(5, &makeProbe, true);
  rfb::Encoder::registerEncoder(15, &makeProbe, true);
  rfb::Encoder::registerEncoder(16, &makeProbe, true);
  // Encoding 22 has no registered encoder, so the preferred one stays 0. For the alpha cursor -314
  // wins over -311 in either order, and a 3.8 client's -311 is ignored although its -239 is
  // honoured. In the first case the lossless choice, 5, differs from the preferred one, 15.
  struct Case {
    int minor;
    std::vector<int32_t> list;
    int preferred, lossless, alpha;
    bool cursor, copyRect, desktopSize;
  } cases[] = {
      {8, {5, 16, 15}, 15, 5, 0, false, false, false},
      {8, {16, 5}, 16, 16, 0, false, false, false},
      {8, {22, 1, -223}, 0, 0, 0, false, true, true},
      {1, {-314, -311}, 0, 0, -314, true, false, false},
      {1, {-311, -314}, 0, 0, -314, true, false, false},
      {1, {-311}, 0, 0, -311, true, false, false},
      {8, {-311}, 0, 0, 0, false, false, false},
      {8, {-239}, 0, 0, 0, true, false, false},
      {8, {}, 0, 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    ServerPipe p(c.minor == 8 ? "3.8" : "4.1");
    p.conn.start();
    p.send(versionBytes(c.minor == 8 ? 3 : 4, c.minor));
    // Removes the handshake events, so that front() below is the first event setEncodings caused.
    p.cb.events.clear();
    // Desktop size support is assumed until a list arrives; a list without -223 withdraws it.
    EXPECT_TRUE(p.conn.supportsDesktopSize);
    p.conn.setEncodings(static_cast<int>(c.list.size()), c.list.data());
    EXPECT_EQ(p.conn.preferredEncoding, c.preferred);
    EXPECT_EQ(p.conn.preferredLosslessEncoding, c.lossless);
    EXPECT_EQ(p.conn.alphaCursorEncoding, c.alpha);
    EXPECT_EQ(p.conn.supportsCursor, c.cursor);
    EXPECT_EQ(p.conn.supportsCopyRect, c.copyRect);
    EXPECT_EQ(p.conn.supportsDesktopSize, c.desktopSize);
    // The client's list is kept whole and in order, including numbers the server doesn't know.
    EXPECT_EQ(p.conn.peerEncs, c.list);
    EXPECT_EQ(p.cb.events.front() == "cursorSupportChanged", c.cursor);
  }
  for (int e : {5, 15, 16})
    rfb::Encoder::registerEncoder(e, nullptr, false);
}

TEST(SConnectionTest, FirstUpdateRequestOfAColourMappedClient)
{
  ServerPipe p("4.1");
  p.conn.pf = PixelFormat::pal8();
  // The last argument being true keeps this request from counting as the first one. The next call,
  // with false, raises firstUpdateRequest ahead of its own event, and the third raises no second
  // one.
  p.conn.framebufferUpdateRequest(Rect(0, 0, 1, 1), false, true);
  p.conn.framebufferUpdateRequest(Rect(0, 0, 1, 1), false, false);
  p.conn.framebufferUpdateRequest(Rect(0, 0, 1, 1), true, false);
  EXPECT_EQ(p.cb.events, (Events{"updateRequest 0,0-1,1 0 1", "firstUpdateRequest",
                                 "updateRequest 0,0-1,1 0 0", "updateRequest 0,0-1,1 1 0"}));

  ServerPipe q("4.1");
  q.conn.setPixelFormat(PixelFormat::pal8());
  q.conn.framebufferUpdateRequest(Rect(0, 0, 1, 1), false, false);
  EXPECT_EQ(q.cb.events.size(), 2u);
  EXPECT_EQ(q.cb.events.back(), "updateRequest 0,0-1,1 0 0");
}

TEST(SConnectionTest, CloseForms)
{
  {
    // Before the version: every client hears an RFB 3.3 refusal.
    ServerPipe p;
    p.conn.close(rfb::ConnClose("go away", 13));
    // The 3.3 version line, U32 0 in place of a security type, then the reason with its U32
    // length, 7 for "go away".
    Bytes expected = bytesOf("RFB 003.003\n");
    putU32(expected, 0);
    putU32(expected, 7);
    Bytes text = bytesOf("go away");
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(p.takeOutput(), expected);
    EXPECT_EQ(p.conn.state, rfb::SConnection::RFBSTATE_CLOSING);
    // A second close changes nothing.
    p.conn.close(rfb::ConnClose("again", 13));
    EXPECT_TRUE(p.takeOutput().empty());
    EXPECT_STREQ(p.conn.closeInfo.text, "go away");
  }
  {
    // After the version was sent, before the client's: nothing.
    ServerPipe p;
    p.conn.start();
    p.takeOutput();
    p.conn.close(rfb::ConnClose("go away", 13));
    EXPECT_TRUE(p.takeOutput().empty());
  }
  {
    // A running RFB 4 client gets a Close message; RFB 3 nothing.
    ServerPipe p("4.1");
    p.toRunning(4, 1);
    p.conn.close(rfb::AuthFailure("bad"));
    // Message type 19 as a U16, then the reason after its length byte 3; the final 11 is the
    // length of the type name "AuthFailure".
    Bytes close = {0, 19, 3, 'b', 'a', 'd', 1, 0, 11};
    Bytes type = bytesOf("AuthFailure");
    close.insert(close.end(), type.begin(), type.end());
    EXPECT_EQ(p.takeOutput(), testsupport::frame(close));

    ServerPipe q("3.8");
    q.toRunning(3, 8);
    q.conn.close(rfb::AuthFailure("bad"));
    EXPECT_TRUE(q.takeOutput().empty());
  }
}

TEST(SConnectionTest, StateRecord)
{
  ServerPipe p("3.8");
  p.cb.secTypes.types = {13};
  p.conn.start();
  p.send(versionBytes(3, 8));
  p.send({13, 1});
  p.send({1});
  // Set by hand to values the handshake did not choose; the negative one shows that the sign
  // survives the record.
  p.conn.preferredEncoding = 16;
  p.conn.preferredLosslessEncoding = -5;
  rdr::MemOutStream out;
  p.conn.serialize(out);

  // Made for 4.1 and never started, so the 3.8 found below can have come only from the record.
  ServerPipe q("4.1");
  rdr::MemInStream in(out.data(), out.length());
  q.conn.unserialize(in);
  EXPECT_EQ(q.conn.state, rfb::SConnection::RFBSTATE_RUNNING);
  EXPECT_EQ(q.conn.majorVersion, 3);
  EXPECT_EQ(q.conn.minorVersion, 8);
  EXPECT_EQ(q.conn.preferredEncoding, 16);
  EXPECT_EQ(q.conn.preferredLosslessEncoding, -5);
  ASSERT_NE(q.conn.getSecurity(), nullptr);
  EXPECT_EQ(q.conn.getSecurity()->getType(), 13);
  ASSERT_NE(q.conn.getWriter(), nullptr);
  // The rebuilt connection goes on reading messages.
  q.conn.is = &q.in;
  q.conn.inStreamChanged();
  // A SetEncodings message with a count of 0, in the unframed RFB 3 form, which is understood
  // because the restored version is 3.8.
  q.send({2, 0, 0, 0});
  EXPECT_EQ(q.cb.events, (Events{"encodings"}));

  // Without a handler the record ends after its flag.
  ServerPipe r;
  rdr::MemOutStream bare;
  r.conn.serialize(bare);
  EXPECT_EQ(bare.data()[bare.length() - 1], 0);
}
