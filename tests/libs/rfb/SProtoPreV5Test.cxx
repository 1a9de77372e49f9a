#include "libs/rfb/SProtoPreV5.h"

#include <gtest/gtest.h>

#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SSecType.h"
#include "tests/libs/rfb/support/ServerFixture.h"

using testsupport::ServerPipe;
using testsupport::bytesOf;
using testsupport::cat;
using testsupport::u32;
using testsupport::putU32;
using testsupport::versionBytes;
typedef std::vector<uint8_t> Bytes;

namespace {

Bytes reason(const char* text)
{
  return cat({u32(static_cast<unsigned>(strlen(text))), bytesOf(text)});
}

// A pipe whose client has sent its version; the offer is taken.
struct Negotiation {
  Negotiation(int minor, rfb::U16List types, int major = 3) : pipe(major == 3 ? "3.8" : "4.1")
  {
    pipe.cb.secTypes.types = types;
    pipe.conn.start();
    pipe.takeOutput();
    offer = fail(versionBytes(major, minor));
  }

  // Sends bytes; an error is handled as an owner does and the close's
  // bytes returned.
  Bytes fail(const Bytes& client)
  {
    try {
      pipe.send(client);
    } catch (plat::Exception& e) {
      error = e.text;
      pipe.closeWith(e);
    }
    return pipe.takeOutput();
  }

  ServerPipe pipe;
  Bytes offer;
  std::string error;
};

}  // namespace

TEST(SProtoPreV5Test, OffersByVersion)
{
  // 3.3: the server chooses None over QelAuth, and announces only it.
  EXPECT_EQ(Negotiation(3, {2, 1}).offer, u32(1));
  EXPECT_EQ(Negotiation(3, {2}).offer, u32(2));
  EXPECT_EQ(Negotiation(7, {13, 5}).offer, (Bytes{2, 13, 5}));
  EXPECT_EQ(Negotiation(8, {1}).offer, (Bytes{1, 1}));
  EXPECT_EQ(Negotiation(1, {1, 13}, 4).offer, (Bytes{2, 1, 13}));
}

TEST(SProtoPreV5Test, SuccessResults)
{
  // 3.7 with None: no SecurityResult at all; 3.7 with another type and 3.8
  // with None: U32 0. RFB 3.3 and 3.7 resume the suspended messages.
  struct Case {
    int major, minor, type;
    Bytes choice;
    Bytes result;
  } cases[] = {
      {3, 3, 1, {}, {}},
      {3, 3, 2, {1}, u32(0)},
      {3, 7, 1, {1}, {}},
      {3, 7, 13, {13, 1}, u32(0)},
      {3, 8, 1, {1}, u32(0)},
      {4, 1, 1, {1}, u32(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " type " << c.type);
    Negotiation n(c.minor, {c.type}, c.major);
    n.pipe.send(c.choice);
    EXPECT_EQ(n.pipe.takeOutput(), c.result);
    EXPECT_EQ(n.pipe.conn.state, rfb::SConnection::RFBSTATE_CLIENT_INIT);
    EXPECT_EQ(n.pipe.conn.suspends, c.major == 3 && c.minor <= 7 ? std::vector<bool>{false}
                                                                 : std::vector<bool>{});
    EXPECT_EQ(n.pipe.conn.getSecurity()->getType(), c.type);
  }
}

TEST(SProtoPreV5Test, FailureFormsOnTheWire)
{
  const char* denied = "Access is denied";
  const char* no33 = "No configured security type is supported by 3.3 Qel Viewer";
  const char* noTypes = "Qel Server has no security types configured.  Please check Qel Server "
                        "configuration and try again.";
  struct Case {
    const char* what;
    int major, minor;
    rfb::U16List types;
    Bytes client;
    Bytes expected;
  } cases[] = {
      // No type could be offered.
      {"3.3 none offerable", 3, 3, {13}, {},
       cat({u32(0), reason(no33)})},
      {"3.7 none offered", 3, 7, {}, {},
       cat({Bytes{0}, reason(noTypes)})},
      {"3.8 none offered", 3, 8, {}, {}, cat({Bytes{0}, reason(noTypes)})},
      {"4.1 none offered", 4, 1, {}, {}, cat({Bytes{0}, reason(noTypes)})},
      // The choice was refused, or the type failed before setDone: nothing.
      {"3.7 choice not offered", 3, 7, {13, 5}, {6}, {}},
      {"3.8 type fails early", 3, 8, {13}, {13, 2}, {}},
      // 3.3's type failed before setDone: U32 0 and the reason.
      {"3.3 type fails early", 3, 3, {2}, {2}, cat({u32(0), reason("test type refused before done")})},
      // After setDone: U32 1, with the reason from 3.8 on.
      {"3.3 denied", 3, 3, {2}, {0}, u32(1)},
      {"3.7 denied", 3, 7, {13}, {13, 0}, u32(1)},
      {"3.8 denied", 3, 8, {13}, {13, 0}, cat({u32(1), reason(denied)})},
      {"4.0 denied", 4, 0, {13}, {13, 0}, cat({u32(1), reason(denied)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Negotiation n(c.minor, c.types, c.major);
    // Without a client byte the offer itself failed.
    Bytes wire = c.client.empty() ? n.offer : n.fail(c.client);
    EXPECT_EQ(n.pipe.conn.state, rfb::SConnection::RFBSTATE_CLOSING);
    EXPECT_EQ(wire, c.expected);
  }
}

TEST(SProtoPreV5Test, ErrorsRaised)
{
  Negotiation choice(7, {13, 5});
  choice.fail({6});
  EXPECT_EQ(choice.error, "RFB protocol error: Requested security type 6 not offered");

  Negotiation denied(8, {13});
  denied.fail({13, 0});
  EXPECT_EQ(denied.error, "Access is denied");
  EXPECT_STREQ(denied.pipe.conn.closeInfo.type, "AuthFailure");
  EXPECT_EQ(denied.pipe.conn.closeInfo.flags, 13);

  Negotiation none(8, {});
  EXPECT_STREQ(none.pipe.conn.closeInfo.type, "ConnFailed");
  EXPECT_EQ(none.pipe.conn.closeInfo.flags, 13);
}

TEST(SProtoPreV5Test, ChoiceNotYetSentConsumesNothing)
{
  Negotiation n(8, {13});
  EXPECT_FALSE(n.pipe.conn.processMsg());
  EXPECT_EQ(n.pipe.conn.state, rfb::SConnection::RFBSTATE_SECURITY);
  // The type's own step waits for its byte without losing the choice.
  n.pipe.send({13});
  EXPECT_EQ(n.pipe.conn.state, rfb::SConnection::RFBSTATE_SECURITY);
  n.pipe.send({1});
  EXPECT_EQ(n.pipe.conn.state, rfb::SConnection::RFBSTATE_CLIENT_INIT);
}

TEST(SProtoPreV5Test, OrdinaryErrorsAreNotTold)
{
  // Flags 3 lack TELL_PEER: nothing is written.
  Negotiation n(7, {13});
  n.pipe.closeWith(plat::Exception("internal"));
  EXPECT_TRUE(n.pipe.takeOutput().empty());
  // PEER_BIT_2 suppresses the reply as well.
  Negotiation m(3, {2});
  m.pipe.conn.close(rfb::ConnClose("quiet", 15));
  EXPECT_TRUE(m.pipe.takeOutput().empty());
  // Without REASON_FOR_PEER the generic text goes out.
  Negotiation g(3, {2});
  g.pipe.conn.close(rfb::ConnClose("secret detail", 4));
  EXPECT_EQ(g.pipe.takeOutput(),
            cat({u32(0), reason("An authentication error occurred.  See the Qel Server error "
                                "log for details.")}));
}

TEST(SProtoPreV5Test, QueryingInput)
{
  // A 3.7 client may send its ClientInit byte while the owner decides; a
  // second byte, or any byte from 3.8, is an error.
  struct Case {
    int minor;
    Bytes extra;
    bool error;
  } cases[] = {{7, {1}, false}, {7, {1, 1}, true}, {3, {0}, false}, {8, {1}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minor);
    // 3.3 gets the test type 2, whose byte 1 allows access; the others
    // choose None.
    Negotiation n(c.minor, {c.minor == 3 ? 2 : 1});
    n.pipe.cb.accept = false;
    n.pipe.send({1});
    ASSERT_EQ(n.pipe.conn.state, rfb::SConnection::RFBSTATE_QUERYING);
    n.fail(c.extra);
    if (c.error) {
      EXPECT_EQ(n.error, "RFB protocol error: Bogus data from client while querying");
      continue;
    }
    EXPECT_EQ(n.error, "");
    EXPECT_EQ(n.pipe.conn.state, rfb::SConnection::RFBSTATE_QUERYING);
    n.pipe.conn.authSuccess();
    n.pipe.process();
    // The byte read while querying is the ClientInit.
    EXPECT_EQ(n.pipe.conn.state, rfb::SConnection::RFBSTATE_RUNNING);
    EXPECT_EQ(n.pipe.cb.events.back(), "clientInit " + std::to_string(c.extra[0]));
  }
}

TEST(SProtoPreV5Test, StateTravels)
{
  Negotiation n(8, {13});
  n.pipe.send({13, 1});
  rdr::MemOutStream out;
  n.pipe.conn.proto->serialize(out);
  EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), (Bytes{1, 0, 0, 0, 13}));

  // A rebuilt handler is done, has the type and no security step left.
  testsupport::ServerPipe other("3.8");
  other.conn.majorVersion = 3;
  other.conn.minorVersion = 8;
  other.conn.state = rfb::SConnection::RFBSTATE_RUNNING;
  other.conn.chooseProto();
  rdr::MemInStream in(out.data(), out.length());
  other.conn.proto->unserialize(in);
  auto* pre = static_cast<rfb::SProtoPreV5*>(other.conn.proto);
  EXPECT_EQ(pre->secState, rfb::SProtoPreV5::SecDone);
  EXPECT_EQ(pre->getSecurity()->getType(), 13);
  EXPECT_EQ(pre->secSm.getState(), nullptr);
  EXPECT_NE(pre->getWriter(), nullptr);

  // The single byte 0: no type, done, the first step kept.
  other.conn.chooseProto();
  rdr::MemInStream zero("\0", 1);
  other.conn.proto->unserialize(zero);
  pre = static_cast<rfb::SProtoPreV5*>(other.conn.proto);
  EXPECT_EQ(pre->secState, rfb::SProtoPreV5::SecDone);
  EXPECT_EQ(pre->getSecurity(), nullptr);
  EXPECT_TRUE(pre->secSm.getState() == &rfb::SProtoPreV5::processSecTypeChoice);
}

TEST(SProtoPreV5Test, SendFailure33)
{
  rdr::MemOutStream out;
  rfb::SProtoPreV5::sendFailure33("na\xc3\xafve", out);
  EXPECT_EQ(Bytes(out.data(), out.data() + out.length()),
            cat({bytesOf("RFB 003.003\n"), u32(0), reason("na\xc3\xafve")}));
}
