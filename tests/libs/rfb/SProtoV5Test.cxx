#include "libs/rfb/SProtoV5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib1/loc/Localize.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/ConnClose.h"
#include "libs/rfb/SAuth.h"
#include "libs/rfb/SCipher.h"
#include "libs/rfb/SSession.h"
#include "libs/rfb/SecVerifier.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfb/support/Trickle.h"
#include "tests/libs/rfb/support/V5Client.h"
#include "tests/libs/rfb/support/V5Security.h"
#include "tests/support/RecordingLogger.h"

namespace {

using testsupport::ServerPipe;
using testsupport::TestAuths;
using testsupport::V5Client;
using testsupport::bytesOf;
using testsupport::cat;
using testsupport::versionBytes;
typedef std::vector<uint8_t> Bytes;

std::string english(const char* key)
{
  return loc::translate(key, __FILE__, __LINE__, false);
}

// A server under the RFB 5 handler with the test registries, and the test
// client that talks to it.
struct V5Pipe {
  V5Pipe()
  {
    pipe.cb.ciphers = &ciphers;
    pipe.cb.auths = &auths;
  }

  rfb::SProtoV5* proto() { return static_cast<rfb::SProtoV5*>(pipe.conn.proto); }
  rfb::SCipher* cipher() { return proto()->cipher; }

  // Sends the client's bytes and lets the client read the answer. Errors
  // are left to the caller.
  void send(const Bytes& bytes)
  {
    pipe.send(bytes);
    client.receive(pipe.takeOutput());
  }
  // Sends what the client core wrote.
  void sendClientOutput() { send(client.takeOutput()); }

  void toSecInit()
  {
    pipe.conn.start();
    ASSERT_EQ(pipe.takeOutput(), bytesOf("RFB 005.000\n"));
    send(versionBytes(5, 0));
    ASSERT_EQ(proto()->secState, rfb::SProtoV5::SecInit);
  }
  // Through the suite negotiation and the key exchange; the client has
  // checked the server's first digest and written its own key change.
  void toSecSetKeys(rfb::U16List offered = {0x0202, 0x0303})
  {
    toSecInit();
    send(client.cipherSuites(offered, false));
    send(client.keyShare());
    ASSERT_EQ(proto()->secState, rfb::SProtoV5::SecSetKeys);
    ASSERT_EQ(client.verifiedDigests, 1);
  }
  // The client's first digest accepted; the offer is out.
  void toAuthSelect()
  {
    toSecSetKeys();
    sendClientOutput();
    ASSERT_EQ(proto()->secState, rfb::SProtoV5::AuthSelect);
  }
  // A session without authentication, and the owner has not yet accepted
  // the client.
  void toQuerying()
  {
    auths.preAuthenticated = true;
    pipe.cb.accept = false;
    toSecSetKeys();
    sendClientOutput();
    ASSERT_EQ(pipe.conn.state, rfb::SConnection::RFBSTATE_QUERYING);
  }
  // The last message 6 that the client received, as required flag and
  // method numbers.
  std::vector<int> lastOffer()
  {
    std::vector<int> v;
    for (auto m = client.received.rbegin(); m != client.received.rend(); ++m) {
      if (m->type != 6)
        continue;
      rdr::MemInStream in(m->body.data(), static_cast<int>(m->body.size()));
      v.push_back(in.readU8());
      rfb::AuthMethodList methods;
      rfb::readAuthMethods(methods, in);
      for (const rfb::AuthMethod& a : methods)
        v.push_back(a.method);
      return v;
    }
    return v;
  }

  ServerPipe pipe{"5.0"};
  testsupport::TestCiphers ciphers;
  TestAuths auths;
  V5Client client;
};

bool logged(const std::string& text)
{
  for (const std::string& line : testsupport::testLogger().textsOf("SProtoV5"))
    if (line == text)
      return true;
  return false;
}

std::string hex(const plat::MBuf<unsigned char>& b)
{
  std::string s;
  char buf[3];
  for (int i = 0; i < b.length; i++) {
    snprintf(buf, sizeof(buf), "%02x", b.data[i]);
    s += buf;
  }
  return s;
}

Bytes outputOf(rdr::MemOutStream& out)
{
  return Bytes(out.data(), out.data() + out.length());
}

// The Close message that the server sends, framed.
Bytes closeMsg(const std::string& text, int bit1, const std::string& type)
{
  Bytes body{0, 19, static_cast<uint8_t>(text.size())};
  body.insert(body.end(), text.begin(), text.end());
  body.push_back(static_cast<uint8_t>(bit1));
  body.push_back(0);
  body.push_back(static_cast<uint8_t>(type.size()));
  body.insert(body.end(), type.begin(), type.end());
  return testsupport::frame(body);
}

TEST(SProtoV5Test, WholeExchangeThenHandOverAndBothEndsContinueAlike)
{
  V5Pipe v;
  v.pipe.cb.rekey = true;
  // The coprocess stops in querying and hands the connection over.
  v.pipe.cb.accept = false;
  v.auths.offerData[1] = "offer of 1";
  v.toSecInit();

  // Message 21: the server's random and its choice.
  v.send(v.client.cipherSuites({0x0202, 0x0303}, false));
  ASSERT_EQ(v.client.chosenSuite, 0x0202);
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::SecExchange);
  ASSERT_NE(v.cipher(), nullptr);
  EXPECT_EQ(v.cipher()->getType(), 0x0202);
  EXPECT_EQ(v.pipe.conn.getSecurity(), v.cipher());

  // Message 23 both ways, then the server's key change and digest, which
  // the client core accepts.
  v.send(v.client.keyShare());
  EXPECT_EQ(v.client.verifiedDigests, 1);
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::SecSetKeys);
  EXPECT_TRUE(v.client.received.empty());

  // The client's key change and digest: authentication begins at once.
  v.sendClientOutput();
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::AuthSelect);
  ASSERT_EQ(v.client.received.size(), 1u);
  EXPECT_EQ(v.client.received[0].body, cat({{1, 0, 1, 0, 1, 0, 10}, bytesOf("offer of 1")}));

  v.send(v.client.choose(1));
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::AuthExchange);
  EXPECT_EQ(v.auths.lastOffer, "offer of 1");

  // The password is accepted; the server at once starts renewing the keys.
  v.send(v.client.password("alice", testsupport::testPassword));
  ASSERT_EQ(v.client.received.size(), 2u);
  EXPECT_EQ(v.client.received[1].type, 24);
  EXPECT_EQ(v.client.received[1].body, Bytes{1});
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::AuthSetKeys);
  ASSERT_NE(v.pipe.conn.session, nullptr);
  EXPECT_STREQ(v.pipe.conn.session->getName(), "alice");
  EXPECT_EQ(v.proto()->authResult, nullptr);
  EXPECT_EQ(v.proto()->currentAuth, nullptr);

  // The client answers the renewal; its digest ends the security phase.
  v.sendClientOutput();
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::PostAuth);
  EXPECT_EQ(v.pipe.conn.state, rfb::SConnection::RFBSTATE_QUERYING);
  EXPECT_EQ(v.client.verifiedDigests, 2);
  EXPECT_TRUE(v.client.takeOutput().empty());
  EXPECT_EQ(v.pipe.cb.events,
            (std::vector<std::string>{"versionNegotiated", "rekeyAfterAuth", "queryConnection"}));
  rfb::CipherCore& server = v.cipher()->core;
  EXPECT_EQ(hex(server.outgoingMaster), hex(v.client.core->incomingMaster));
  EXPECT_EQ(hex(server.incomingMaster), hex(v.client.core->outgoingMaster));
  EXPECT_EQ(hex(server.sessionId), hex(v.client.core->sessionId));
  EXPECT_EQ(server.incomingCounter, 0u);

  // Hand-over between messages, into a connection whose registries can
  // make the test suite.
  rdr::MemOutStream state;
  v.pipe.conn.serialize(state);
  ServerPipe rebuilt("5.0");
  testsupport::TestCiphers ciphers2;
  TestAuths auths2;
  rebuilt.cb.ciphers = &ciphers2;
  rebuilt.cb.auths = &auths2;
  rdr::MemInStream in(state.data(), state.length());
  rebuilt.conn.unserialize(in);
  EXPECT_EQ(in.pos(), state.length());
  rdr::MemOutStream again;
  rebuilt.conn.serialize(again);
  EXPECT_EQ(outputOf(again), outputOf(state));
  auto* proto2 = static_cast<rfb::SProtoV5*>(rebuilt.conn.proto);
  EXPECT_EQ(proto2->secState, rfb::SProtoV5::PostAuth);
  ASSERT_NE(proto2->cipher, nullptr);
  EXPECT_EQ(proto2->cipher->getType(), 0x0202);

  // From here on the two servers get the same client bytes and must give
  // the same answers, which the client accepts.
  auto both = [&](const Bytes& bytes) {
    v.pipe.send(bytes);
    rebuilt.send(bytes);
    Bytes a = v.pipe.takeOutput();
    EXPECT_EQ(a, rebuilt.takeOutput());
    v.client.receive(a);
    return a;
  };
  v.pipe.conn.authSuccess();
  rebuilt.conn.authSuccess();
  Bytes emptyOffer = v.pipe.takeOutput();
  EXPECT_EQ(emptyOffer, testsupport::frame({0, 6, 0, 0, 0}));
  EXPECT_EQ(rebuilt.takeOutput(), emptyOffer);

  EXPECT_FALSE(both(testsupport::frame({0, 16, 1})).empty());
  EXPECT_EQ(rebuilt.conn.state, rfb::SConnection::RFBSTATE_RUNNING);

  // A key refresh from the client: both servers check its digest.
  v.client.core->changeOutgoingLevel(1);
  EXPECT_TRUE(both(v.client.takeOutput()).empty());
  EXPECT_EQ(proto2->cipher->core.incomingCounter, 1u);
  EXPECT_EQ(v.cipher()->core.incomingCounter, 1u);

  // A key refresh from the servers: identical bytes that the client checks.
  int verified = v.client.verifiedDigests;
  v.cipher()->core.changeOutgoingLevel(1);
  proto2->cipher->core.changeOutgoingLevel(1);
  Bytes refresh = v.pipe.takeOutput();
  EXPECT_EQ(refresh, rebuilt.takeOutput());
  v.client.receive(refresh);
  EXPECT_EQ(v.client.verifiedDigests, verified + 1);

  // And the normal messages go on.
  both(testsupport::frame({0, 4, 1, 0, 0, 0, 0, 0, 0x41}));
  EXPECT_EQ(rebuilt.cb.events.back(), "key 0x41 1");
  EXPECT_EQ(v.pipe.cb.events.back(), "key 0x41 1");
}

TEST(SProtoV5Test, KeyRenewalWaitsForAKeyChangeInProgress)
{
  V5Pipe v;
  v.pipe.cb.rekey = true;
  v.toAuthSelect();
  v.send(v.client.choose(1));
  // The client asks for new keys and sends its password before it has read
  // the server's answer: authentication ends inside that key change.
  v.client.core->initiateKeyRenegotiation();
  Bytes request = v.client.takeOutput();
  v.pipe.send(cat({request, v.client.password("carol", testsupport::testPassword)}));
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::AuthWaitingKeyExDone);
  EXPECT_EQ(v.pipe.conn.state, rfb::SConnection::RFBSTATE_SECURITY);
  v.client.receive(v.pipe.takeOutput());
  // The client ends its key change; only then does the server renew the
  // keys, and the security phase is over at once.
  v.sendClientOutput();
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::PostAuth);
  EXPECT_EQ(v.pipe.conn.state, rfb::SConnection::RFBSTATE_CLIENT_INIT);
  EXPECT_TRUE(v.cipher()->core.inKeyNegotiation());
  // The renewal completes after the phase, and both ends agree.
  v.sendClientOutput();
  EXPECT_TRUE(v.client.takeOutput().empty());
  EXPECT_FALSE(v.cipher()->core.inKeyNegotiation());
  EXPECT_FALSE(v.client.core->inKeyNegotiation());
  EXPECT_EQ(hex(v.cipher()->core.outgoingMaster), hex(v.client.core->incomingMaster));
  EXPECT_EQ(hex(v.cipher()->core.incomingMaster), hex(v.client.core->outgoingMaster));
  EXPECT_EQ(v.client.verifiedDigests, 3);
}

TEST(SProtoV5Test, SuiteChoice)
{
  struct Case {
    rfb::U16List offered;
    bool clientOrder;
    rfb::U16List unusable;
    int chosen;
  } cases[] = {
      {{0x0303, 0x0202}, false, {}, 0x0202},
      {{0x0303, 0x0202}, true, {}, 0x0303},
      {{0x0303, 0x0202}, true, {0x0303}, 0x0202},
      {{0x0101, 0x0303}, false, {}, 0x0303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clientOrder << " " << c.chosen);
    V5Pipe v;
    v.ciphers.unusable = c.unusable;
    v.toSecInit();
    v.send(v.client.cipherSuites(c.offered, c.clientOrder));
    EXPECT_EQ(v.client.chosenSuite, c.chosen);
    EXPECT_EQ(v.cipher()->getType(), c.chosen);
    // The transcript binds the choice: the digests only agree when both
    // ends built the same one.
    v.send(v.client.keyShare());
    EXPECT_EQ(v.client.verifiedDigests, 1);
  }
}

// How a refusal reaches the client.
enum Told { Nothing, CloseWithText };

struct Refusal {
  const char* name;
  // Brings the pipe to the point where the bad message is sent.
  void (*setUp)(V5Pipe& v);
  // The bad message.
  Bytes (*bad)(V5Pipe& v);
  std::string text;
  const char* type;
  int flags;
  Told told;
};

Bytes encryptionChange(V5Pipe&, int level)
{
  return testsupport::frame({0, 22, 1, static_cast<uint8_t>(level)});
}

std::vector<Refusal> refusals()
{
  std::string protocol = "RFB protocol error: ";
  return {
      {"no common suite", [](V5Pipe& v) { v.toSecInit(); },
       [](V5Pipe& v) { return v.client.cipherSuites({0x0101, 0x0204}, true); },
       english("rfb_sprotov5_nomatchingciphersuites"), "NoMatchingCipherSuites", 13,
       CloseWithText},
      {"no suite offered", [](V5Pipe& v) { v.toSecInit(); },
       [](V5Pipe& v) { return v.client.cipherSuites({}, false); },
       protocol + "no cipher suites offered", "ProtocolError", 3, Nothing},
      {"type outside the state", [](V5Pipe& v) { v.toSecInit(); },
       [](V5Pipe& v) { return v.client.message(5, {}); },
       protocol + "invalid SecInit message type 5", "ProtocolError", 3, Nothing},
      {"sync while a digest is due",
       [](V5Pipe& v) {
         v.toSecSetKeys();
         // The key change without its digest.
         Bytes both = v.client.takeOutput();
         v.send(Bytes(both.begin(), both.begin() + 7));
       },
       [](V5Pipe& v) { return v.client.message(20, {0, 0, 0, 1, 0}); },
       protocol + "invalid SecSetKeys/SecDigest message type 20", "ProtocolError", 3, Nothing},
      {"bad digest",
       [](V5Pipe& v) { v.toSecSetKeys(); },
       [](V5Pipe& v) {
         Bytes b = v.client.takeOutput();
         b.back() ^= 1;
         return b;
       },
       protocol + "security failure (digest mismatch)", "ProtocolError", 3, Nothing},
      {"level not defined", [](V5Pipe& v) { v.toAuthSelect(); },
       [](V5Pipe& v) { return encryptionChange(v, 2); }, protocol + "level not defined",
       "ProtocolError", 3, Nothing},
      {"payload before a choice", [](V5Pipe& v) { v.toAuthSelect(); },
       [](V5Pipe& v) { return v.client.password("alice", "x"); },
       protocol + "invalid AuthSelect message type 24", "ProtocolError", 3, Nothing},
      {"method outside the offer", [](V5Pipe& v) { v.toAuthSelect(); },
       [](V5Pipe& v) { return v.client.choose(4); }, protocol + "selected method was not offered",
       "ProtocolError", 3, Nothing},
      {"decline without a result", [](V5Pipe& v) { v.toAuthSelect(); },
       [](V5Pipe& v) { return v.client.choose(0); }, protocol + "selected method was not offered",
       "ProtocolError", 3, Nothing},
      {"wrong password",
       [](V5Pipe& v) {
         v.toAuthSelect();
         v.send(v.client.choose(1));
       },
       [](V5Pipe& v) { return v.client.password("alice", "wrong"); },
       english("rfb_error_access_denied"), "AuthFailure", 13, CloseWithText},
      {"decline after a refusal",
       [](V5Pipe& v) {
         v.auths.methods = {1, 4};
         v.auths.behaviour[1] = TestAuths::DoneRefused;
         v.toAuthSelect();
         v.send(v.client.choose(1));
         v.send(v.client.message(24, {}));
       },
       [](V5Pipe& v) { return v.client.choose(0); }, english("rfb_error_access_denied"),
       "AuthFailure", 13, CloseWithText},
      {"method error",
       [](V5Pipe& v) {
         v.auths.behaviour[1] = TestAuths::Malformed;
         v.toAuthSelect();
         v.send(v.client.choose(1));
       },
       [](V5Pipe& v) { return v.client.message(24, {1}); }, english("rfb_error_auth_error"),
       "AuthFailure", 13, CloseWithText},
      {"no methods at all", [](V5Pipe& v) {
         v.auths.methods = {};
         v.toSecSetKeys();
       },
       [](V5Pipe& v) { return v.client.takeOutput(); },
       english("rfb_sprotov5_no_auth_methods"), "NoAuthMethods", 1, Nothing},
  };
}

TEST(SProtoV5Test, RefusalsCloseWithTheirReasonAndTellTheClientWhatTheyMay)
{
  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(r.name);
    V5Pipe v;
    r.setUp(v);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    v.pipe.takeOutput();
    Bytes bad = r.bad(v);
    std::string thrown;
    try {
      v.pipe.send(bad);
    } catch (plat::Exception& e) {
      thrown = e.text;
      // What the server wrote while it handled the message (the password
      // method's answer, say) is not part of the close.
      v.pipe.takeOutput();
      v.pipe.closeWith(e);
    }
    EXPECT_EQ(thrown, r.text);
    const rfb::ConnClose& closed = v.pipe.conn.closeInfo;
    EXPECT_EQ(closed.text, r.text);
    EXPECT_STREQ(closed.type, r.type);
    EXPECT_EQ(closed.flags, r.flags);
    if (r.flags & rfb::ConnClose::REASON_FOR_PEER) {
      ASSERT_NE(closed.reason, nullptr);
      EXPECT_EQ(closed.reason, r.text);
    }
    Bytes expected;
    if (r.told == CloseWithText)
      expected = closeMsg(r.text, r.flags & 1, r.type);
    EXPECT_EQ(v.pipe.takeOutput(), expected);
    EXPECT_EQ(v.pipe.conn.state, rfb::SConnection::RFBSTATE_CLOSING);
    EXPECT_EQ(v.pipe.conn.session, nullptr);
  }
}

TEST(SProtoV5Test, OrderedCloseWithoutItsOwnTextIsToldAsTheAuthError)
{
  // A close that may tell the peer but not its text, before authentication
  // has completed.
  V5Pipe v;
  v.toSecInit();
  v.pipe.conn.close(rfb::ConnClose("internal detail", "Whatever", 4));
  EXPECT_EQ(v.pipe.takeOutput(),
            closeMsg(english("rfb_error_auth_error"), 1, "AuthFailure"));
}

TEST(SProtoV5Test, MethodsInTurnUntilNoneRemains)
{
  struct Case {
    const char* name;
    TestAuths::Behaviour four;
    bool retryFour;
    std::vector<int> secondOffer;
    bool accessDeniedLogged;
  } cases[] = {
      {"no result", TestAuths::DoneNoResult, false, {1, 1}, false},
      {"refused", TestAuths::DoneRefused, false, {1, 1}, true},
      {"retry allowed", TestAuths::DoneNoResult, true, {1, 1, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture capture("SProtoV5:test:100");
    V5Pipe v;
    v.auths.methods = {1, 4};
    v.auths.behaviour[4] = c.four;
    v.auths.behaviour[1] = TestAuths::DoneNoResult;
    if (c.retryFour)
      v.auths.retry.insert(4);
    v.toAuthSelect();
    EXPECT_EQ(v.lastOffer(), (std::vector<int>{1, 1, 4}));
    v.send(v.client.choose(4));
    v.send(v.client.message(24, {}));
    EXPECT_EQ(v.lastOffer(), c.secondOffer);
    EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::AuthSelect);
    EXPECT_EQ(logged("Access denied, trying remaining auth methods (if any)"),
              c.accessDeniedLogged);
    if (c.retryFour)
      continue;
    v.send(v.client.choose(1));
    std::string thrown;
    try {
      v.pipe.send(v.client.message(24, {}));
    } catch (plat::Exception& e) {
      thrown = e.text;
      v.pipe.closeWith(e);
    }
    if (c.four == TestAuths::DoneRefused) {
      // The refused result is still the result.
      EXPECT_EQ(thrown, english("rfb_error_access_denied"));
    } else {
      EXPECT_EQ(thrown, english("rfb_sprotov5_no_auth_methods"));
      EXPECT_STREQ(v.pipe.conn.closeInfo.type, "NoAuthMethods");
      EXPECT_EQ(v.pipe.conn.closeInfo.flags, 1);
      EXPECT_TRUE(v.pipe.takeOutput().empty());
    }
  }
}

TEST(SProtoV5Test, MethodThatHasNotFinishedGetsTheNextPayload)
{
  V5Pipe v;
  v.auths.methods = {1, 4};
  v.auths.hidden = {4};
  v.auths.behaviour[1] = TestAuths::NotDone;
  v.toAuthSelect();
  // A method whose factory declines to offer it stays out of the offer.
  EXPECT_EQ(v.lastOffer(), (std::vector<int>{1, 1}));
  v.send(v.client.choose(1));
  rfb::SAuth* method = v.proto()->currentAuth;
  ASSERT_NE(method, nullptr);
  for (int i = 0; i < 3; i++) {
    v.send(v.client.message(24, {7}));
    EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::AuthExchange);
    EXPECT_EQ(v.proto()->currentAuth, method);
  }
  EXPECT_EQ(v.client.received.size(), 1u);

  // The method's result lives in the handler; handing back the session it
  // already holds deletes nothing.
  auto* session = new testsupport::TestSession(false);
  method->setResult(session);
  method->setResult(session);
  EXPECT_EQ(method->getResult(), session);
  EXPECT_EQ(v.proto()->authResult, session);
  EXPECT_EQ(method->getWriter(), v.proto()->getWriter());
  EXPECT_EQ(method->in, v.proto()->in);
  method->setResult(nullptr);
  EXPECT_EQ(v.proto()->authResult, nullptr);
}

TEST(SProtoV5Test, MethodErrorIsLoggedWithItsType)
{
  testsupport::LogCapture capture("SProtoV5:test:100");
  V5Pipe v;
  v.auths.behaviour[1] = TestAuths::Malformed;
  v.toAuthSelect();
  v.send(v.client.choose(1));
  EXPECT_ANY_THROW(v.pipe.send(v.client.message(24, {})));
  EXPECT_TRUE(logged("Auth error: [ProtocolError] RFB protocol error: malformed test payload"));
}

TEST(SProtoV5Test, PreAuthenticatedSessionNeedsNoOffer)
{
  V5Pipe v;
  v.toQuerying();
  EXPECT_TRUE(v.client.received.empty());
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::PostAuth);
  ASSERT_NE(v.pipe.conn.session, nullptr);
  EXPECT_STREQ(v.pipe.conn.session->getName(), "pre");
  v.pipe.conn.authSuccess();
  v.client.receive(v.pipe.takeOutput());
  ASSERT_EQ(v.client.received.size(), 1u);
  EXPECT_EQ(v.client.received[0].type, 6);
  EXPECT_EQ(v.client.received[0].body, (Bytes{0, 0, 0}));
}

TEST(SProtoV5Test, NoInputReachesTheOwnerBeforeItAccepts)
{
  V5Pipe v;
  v.toQuerying();
  // Sync is still answered while the owner decides.
  v.send(v.client.message(20, {0, 0, 0, 9, 0}));
  ASSERT_FALSE(v.client.received.empty());
  EXPECT_EQ(v.client.received.back().type, 20);
  v.pipe.cb.events.clear();
  EXPECT_EQ(v.pipe.errorOf(testsupport::frame({0, 4, 1, 0, 0, 0, 0, 0, 0x41})),
            "RFB protocol error: invalid PostAuth message type 4");
  EXPECT_TRUE(v.pipe.cb.events.empty());
}

// Checks the client later, when the test says so.
class LaterVerifier : public rfb::SecVerifier {
public:
  void verify(rfb::SConnection*, rfb::SecVerifierCallback* cb_) override { cb = cb_; }
  rfb::SecVerifierCallback* cb = nullptr;
};

TEST(SProtoV5Test, PeerVerifierHoldsAuthenticationBack)
{
  V5Pipe v;
  LaterVerifier verifier;
  v.ciphers.verifier = &verifier;
  v.toSecSetKeys();
  v.sendClientOutput();
  ASSERT_NE(verifier.cb, nullptr);
  EXPECT_EQ(v.pipe.conn.suspends, std::vector<bool>{true});
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::SecSetKeys);
  EXPECT_TRUE(v.client.received.empty());
  verifier.cb->verified();
  EXPECT_EQ(v.pipe.conn.suspends, (std::vector<bool>{true, false}));
  v.send({});
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::AuthSelect);
  EXPECT_EQ(v.lastOffer(), (std::vector<int>{1, 1}));
}

TEST(SProtoV5Test, MessagesSplitAnywhereGiveTheSameExchange)
{
  V5Pipe v;
  v.toSecInit();
  // Byte by byte through every restartable step.
  v.pipe.sendByteByByte(v.client.cipherSuites({0x0303}, false));
  v.client.receive(v.pipe.takeOutput());
  v.pipe.sendByteByByte(v.client.keyShare());
  v.client.receive(v.pipe.takeOutput());
  v.pipe.sendByteByByte(v.client.takeOutput());
  v.client.receive(v.pipe.takeOutput());
  v.pipe.sendByteByByte(v.client.choose(1));
  v.pipe.sendByteByByte(v.client.password("bob", testsupport::testPassword));
  v.client.receive(v.pipe.takeOutput());
  EXPECT_EQ(v.client.verifiedDigests, 1);
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::PostAuth);
  EXPECT_EQ(v.pipe.conn.state, rfb::SConnection::RFBSTATE_CLIENT_INIT);
  ASSERT_FALSE(v.client.received.empty());
  EXPECT_EQ(v.client.received.back().body, (Bytes{0, 0, 0}));
}

TEST(SProtoV5Test, CipherSuiteMessageInManyPiecesIsReadOnce)
{
  // Many records, two of them not minimal, which the transcript carries.
  rfb::CipherSuiteRecordList records(1500);
  std::strcpy(records[0].name, "first");
  records[0].data.assignConcat(3, reinterpret_cast<const unsigned char*>("abc"));
  records[0].suites = {0x0303};
  std::strcpy(records.back().name, "last");
  records.back().suites = {0x0202, 0x0303};

  V5Pipe whole;
  whole.toSecInit();
  whole.send(whole.client.cipherSuites({0x0303, 0x0202}, true, records));
  whole.send(whole.client.keyShare());
  ASSERT_EQ(whole.client.verifiedDigests, 1);

  // The same message with each byte in a frame of its own, one frame per
  // piece, through an input that counts what the server looks at.
  V5Pipe v;
  v.toSecInit();
  testsupport::CountingInStream in(4);
  Bytes msg = v.client.cipherSuites({0x0303, 0x0202}, true, records);
  // A piece costs a few windows of input; the last one reads the message.
  // Each byte took three on the wire.
  EXPECT_LE(testsupport::trickle(v.pipe, in, msg), 32);
  EXPECT_LT(in.shown, 10 * 3 * static_cast<long long>(msg.size()));

  v.client.receive(v.pipe.takeOutput());
  EXPECT_EQ(v.client.chosenSuite, whole.client.chosenSuite);
  EXPECT_EQ(v.cipher()->getType(), 0x0303);
  // The transcript binds the records: the digests agree only when the
  // server read every one of them as the client wrote it.
  in.feed(v.client.keyShare());
  v.pipe.process();
  v.client.receive(v.pipe.takeOutput());
  EXPECT_EQ(v.client.verifiedDigests, 1);
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::SecSetKeys);
}

TEST(SProtoV5Test, StateReadBackWithoutCipher)
{
  testsupport::LogCapture capture("SProtoV5:test:100");
  V5Pipe v;
  v.toSecInit();
  const uint8_t form[] = {0, 0, 0, 0, 8, 0};
  rdr::MemInStream in(form, sizeof(form));
  v.proto()->unserialize(in);
  EXPECT_EQ(v.proto()->secState, rfb::SProtoV5::PostAuth);
  EXPECT_EQ(v.proto()->cipher, nullptr);
  EXPECT_EQ(testsupport::testLogger().textsOf("SProtoV5").back(),
            "Using cipher suite <none> [0x0000]");
  rdr::MemOutStream out;
  v.proto()->serialize(out);
  EXPECT_EQ(outputOf(out), Bytes(form, form + sizeof(form)));

  // A half-read message cannot go on; a suite the registry cannot make is
  // refused.
  const uint8_t midMessage[] = {1, 0, 0, 0, 8, 0};
  rdr::MemInStream in2(midMessage, sizeof(midMessage));
  v.proto()->unserialize(in2);
  EXPECT_TRUE(v.proto()->stateFn ==
              static_cast<rfb::Proto::StateFn>(&rfb::SProtoV5::invalidState));
  const uint8_t unknownSuite[] = {0, 0, 0, 0, 8, 1, 0, 0, 0x07, 0x07};
  rdr::MemInStream in3(unknownSuite, sizeof(unknownSuite));
  try {
    v.proto()->unserialize(in3);
    ADD_FAILURE() << "no error";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "SCipher could not be unserialized");
    EXPECT_STREQ(e.type, "");
  }
}

// A handler state as another process hands it over between messages, with
// the security state patched in; with a cipher, that of a live connection
// after its security phase.
Bytes handedOverState(int secState, bool withCipher)
{
  Bytes form = {0, 0, 0, 0, 0, 0};
  if (withCipher) {
    V5Pipe live;
    live.toQuerying();
    rdr::MemOutStream out;
    live.proto()->serialize(out);
    form = outputOf(out);
    EXPECT_EQ(form.at(5), 1);
  }
  form[4] = static_cast<uint8_t>(secState);
  return form;
}

struct RestoredMessage {
  int secState;
  bool withCipher;
  // Whether the client's ClientInit has put the connection in use first.
  bool running;
  uint16_t type;
  const char* error;
};

TEST(SProtoV5Test, RestoredHandlerRefusesWhatItsStateCannotServe)
{
  using S = rfb::SProtoV5;
  const RestoredMessage cases[] = {
      {S::PostAuth, false, false, 22, "invalid PostAuth/Init message type 22"},
      {S::PostAuth, false, false, 23, "invalid PostAuth/Init message type 23"},
      {S::PostAuth, false, false, 24, "invalid PostAuth/Init message type 24"},
      {S::PostAuth, false, true, 22, "invalid PostAuth message type 22"},
      {S::SecExchange, false, false, 23, "invalid SecExchange message type 23"},
      {S::SecSetKeys, false, false, 22, "invalid SecSetKeys message type 22"},
      {S::AuthSelect, false, false, 22, "invalid AuthSelect message type 22"},
      {S::AuthExchange, false, false, 22, "invalid AuthExchange message type 22"},
      {S::AuthExchange, false, false, 24, "invalid AuthExchange message type 24"},
      {S::AuthSetKeys, false, false, 22, "invalid AuthSetKeys message type 22"},
      // No method is ever under way in a rebuilt handler.
      {S::AuthExchange, true, false, 24, "invalid AuthExchange message type 24"},
  };
  for (const RestoredMessage& c : cases) {
    SCOPED_TRACE(std::string(c.error) + (c.withCipher ? ", with a cipher" : "") +
                 (c.running ? ", running" : ""));
    Bytes form = handedOverState(c.secState, c.withCipher);
    // Rebuilt and accepted as the X server does with a handed-over state.
    V5Pipe v;
    v.toSecInit();
    v.pipe.conn.state = rfb::SConnection::RFBSTATE_QUERYING;
    rdr::MemInStream in(form.data(), static_cast<int>(form.size()));
    v.proto()->unserialize(in);
    ASSERT_EQ(v.proto()->secState, c.secState);
    ASSERT_EQ(v.proto()->cipher != nullptr, c.withCipher);
    v.pipe.conn.queryConnection();
    if (c.running) {
      v.send(testsupport::frame({0, 16, 1}));
      ASSERT_EQ(v.pipe.conn.state, rfb::SConnection::RFBSTATE_RUNNING);
    }
    v.pipe.takeOutput();
    EXPECT_EQ(v.pipe.errorOf(testsupport::frame({0, static_cast<uint8_t>(c.type), 1, 0, 0})),
              std::string("RFB protocol error: ") + c.error);
  }
}

TEST(SProtoV5Test, VersionFiveNeedsASuiteAndMinorZero)
{
  {
    V5Pipe v;
    v.ciphers.listed = {};
    v.pipe.conn.start();
    EXPECT_EQ(v.pipe.takeOutput(), bytesOf("RFB 004.001\n"));
  }
  V5Pipe v;
  v.pipe.conn.start();
  EXPECT_EQ(v.pipe.errorOf(versionBytes(5, 1)), "RFB protocol error: bad protocol version");
  EXPECT_EQ(v.pipe.conn.proto, nullptr);
}

}  // namespace
