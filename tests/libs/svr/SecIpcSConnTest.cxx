// The security-phase connection driven through a real channel as the X
// server drives it: the request, the relay messages and their answers, the
// outcome, and the hand-over rebuilt into a connection of the X server's.

#include "libs/svr/SecIpcSConn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib1/plat/Time.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SProto.h"
#include "libs/svr/SSession.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SecIpcPhases.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"
#include "tests/libs/svr/support/Ra2Client.h"
#include "tests/libs/svr/support/SecPhaseRelay.h"
#include "tests/support/RecordingLogger.h"

using svrtest::Answer;
using svrtest::Bytes;
using svrtest::SecPhaseRelay;
using svrtest::credentials;

namespace {

Bytes u32(uint32_t v)
{
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes text32(const std::string& s)
{
  return cat({u32(static_cast<uint32_t>(s.size())), Bytes(s.begin(), s.end())});
}

// The accepted outcome: the user name and the hand-over state.
struct Accepted {
  std::string user;
  Bytes state;
};

Accepted acceptedOf(const Answer& a)
{
  Accepted r;
  if (!a.hasOutcome || a.outcome != 2)
    return r;
  size_t n = a.outcomeBody.at(0);
  r.user.assign(a.outcomeBody.begin() + 1, a.outcomeBody.begin() + 1 + static_cast<long>(n));
  r.state.assign(a.outcomeBody.begin() + 1 + static_cast<long>(n), a.outcomeBody.end());
  return r;
}

// Everything the client received and the outcome, for the client's bytes
// cut into the given pieces (each sent as one relay message).
struct PhaseRun {
  Bytes forClient;
  Answer last;
  int answers = 0;
};

PhaseRun runPhase(SecPhaseRelay& relay, const std::vector<Bytes>& pieces)
{
  PhaseRun run;
  for (const Bytes& piece : pieces) {
    Answer a = relay.relay(piece);
    EXPECT_TRUE(a.answered);
    run.forClient.insert(run.forClient.end(), a.forClient.begin(), a.forClient.end());
    run.last = a;
    run.answers++;
    if (a.finished)
      break;
  }
  return run;
}

const char* const badPassword = "Bad user name or password";

// The X server's side of the hand-over: its own RFB 3.8 connection in the
// querying state, with the security state rebuilt from the outcome, which
// it then accepts (sending the SecurityResult).
class Rebuilder : public rfb::SConnCallback {
public:
  explicit Rebuilder(rfb::SSecTypeFactoryMgr* types) : types(types) {}
  rfb::SSecTypeFactoryMgr* getSSecTypeFactoryMgr(rfb::SConnection*) override { return types; }
  rfb::SSecTypeFactoryMgr* types;
};

struct XServerSide {
  XServerSide(rfb::SSecTypeFactoryMgr* types, const Accepted& acc) : cb(types), conn(&cb)
  {
    conn.is = &in;
    conn.os = &out;
    conn.majorVersion = 3;
    conn.minorVersion = 8;
    conn.state = rfb::SConnection::RFBSTATE_QUERYING;
    conn.chooseProto();
    rdr::MemInStream state(acc.state.data(), static_cast<int>(acc.state.size()));
    conn.proto->unserialize(state);
    EXPECT_EQ(state.getPtr(), state.getEnd());
    auto* session = new svr::SSession();
    session->name = plat::strDup(acc.user.c_str());
    session->permissions = svr::Permissions("d");
    conn.session = session;
    conn.authSuccess();
  }

  Rebuilder cb;
  rfb::SConnection conn;
  rdr::MemIoStream in;
  rdr::MemOutStream out;
};

}  // namespace

TEST(SecIpcSConnTest, AcceptedPhaseEndsWithTheUserAndTheState)
{
  SecPhaseRelay relay;
  ASSERT_EQ(relay.start(3, 8, {2, svrtest::plainType}), "");
  // "SecIpc" has no answer of its own: the offer waits for the first relay
  // message.
  EXPECT_FALSE(relay.pending());

  Answer offer = relay.relay({});
  EXPECT_TRUE(offer.answered);
  EXPECT_FALSE(offer.finished);
  EXPECT_EQ(offer.forClient, (Bytes{2, 2, svrtest::plainType}));

  Answer choice = relay.relay({svrtest::plainType});
  EXPECT_FALSE(choice.finished);
  EXPECT_EQ(choice.forClient, (Bytes{1}));

  Answer done = relay.relay(credentials("alice", "pw"));
  ASSERT_TRUE(done.finished);
  // The SecurityResult is the X server's to send, once it has rebuilt.
  EXPECT_TRUE(done.forClient.empty());
  ASSERT_EQ(done.outcome, 2);
  Accepted acc = acceptedOf(done);
  EXPECT_EQ(acc.user, "alice");
  EXPECT_FALSE(relay.pending());

  // The reply name has no reader any more: a late message is skipped.
  Answer late = relay.relay({1});
  EXPECT_FALSE(late.answered);

  // Rebuilt as the X server does it, the connection sends the
  // SecurityResult and carries the type's state on.
  XServerSide x(&relay.secTypes, acc);
  rfb::SConnection& conn = x.conn;
  rdr::MemOutStream& out = x.out;
  EXPECT_EQ(conn.state, rfb::SConnection::RFBSTATE_CLIENT_INIT);
  EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), u32(0));
  auto* type = dynamic_cast<svrtest::PlainSecType*>(conn.getSecurity());
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->getType(), svrtest::plainType);
  EXPECT_EQ(type->user, "alice");
}

TEST(SecIpcSConnTest, ClientBytesSplitAnywhereGiveTheSameResult)
{
  Bytes client = cat({Bytes{svrtest::plainType}, credentials("bob", "pw")});
  SecPhaseRelay whole;
  ASSERT_EQ(whole.start(3, 8, {2, svrtest::plainType}), "");
  PhaseRun reference = runPhase(whole, {client});
  ASSERT_EQ(reference.last.outcome, 2);

  for (size_t cut = 0; cut <= client.size(); cut++) {
    for (size_t cut2 = cut; cut2 <= client.size(); cut2++) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut << " and " << cut2);
      SecPhaseRelay relay;
      ASSERT_EQ(relay.start(3, 8, {2, svrtest::plainType}), "");
      PhaseRun run = runPhase(relay, {Bytes(client.begin(), client.begin() + static_cast<long>(cut)),
                                 Bytes(client.begin() + static_cast<long>(cut),
                                       client.begin() + static_cast<long>(cut2)),
                                 Bytes(client.begin() + static_cast<long>(cut2), client.end())});
      EXPECT_EQ(run.forClient, reference.forClient);
      EXPECT_EQ(run.last.outcome, 2);
      EXPECT_EQ(run.last.outcomeBody, reference.last.outcomeBody);
    }
  }
}

TEST(SecIpcSConnTest, RFB5MessageRelayedAFrameAtATimeEndsAsTheWholeOne)
{
  // A cipher-suite message with many records, offering a suite that the
  // coprocess has no factory for.
  Bytes body = cat({{0, 21}, Bytes(32, 7), {0, 1, 2, 2, 0}, {0x0b, 0xb8}, Bytes(3000 * 5, 0)});
  Bytes whole = cat({{static_cast<uint8_t>(0x80 | body.size() >> 8),
                      static_cast<uint8_t>(body.size())},
                     body});
  std::vector<Bytes> frames;
  for (size_t i = 0; i < body.size(); i++)
    frames.push_back({static_cast<uint8_t>(i + 1 == body.size() ? 0x80 : 0), 1, body[i]});

  const std::vector<Bytes> deliveries[2] = {{whole}, frames};
  PhaseRun runs[2];
  for (int i = 0; i < 2; i++) {
    SecPhaseRelay relay;
    ASSERT_EQ(relay.start(svrtest::secIpcRequest(relay.replyName, 5, 0, {}, {0x0202})), "");
    runs[i] = runPhase(relay, deliveries[i]);
    ASSERT_TRUE(runs[i].last.finished);
    EXPECT_EQ(runs[i].answers, static_cast<int>(deliveries[i].size()));
  }
  EXPECT_EQ(runs[1].forClient, runs[0].forClient);
  EXPECT_EQ(runs[1].last.outcomeBody, runs[0].last.outcomeBody);
  svrtest::Closed closed = svrtest::closedOf(runs[1].last);
  EXPECT_EQ(closed.type, "NoMatchingCipherSuites");
  EXPECT_EQ(closed.flags, 13);
}

TEST(SecIpcSConnTest, ClosesReportTheReasonTypeAndFlags)
{
  testsupport::LogCapture capture("SecIpcSConn:test:100");
  struct Case {
    const char* what;
    int major, minor;
    Bytes client;
    Bytes forClient;
    const char* reason;
    const char* type;
    int flags;
  } cases[] = {
      {"refused password, 3.8", 3, 8, cat({Bytes{svrtest::plainType}, credentials("carol", "wrong")}),
       cat({Bytes{1}, u32(1), text32(badPassword)}), badPassword, "AuthFailure", 13},
      // No reason in the failed SecurityResult of 3.7.
      {"refused password, 3.7", 3, 7, cat({Bytes{svrtest::plainType}, credentials("carol", "wrong")}),
       cat({Bytes{1}, u32(1)}), badPassword, "AuthFailure", 13},
      // An error that is no close keeps its own text and type.
      {"verifier error", 3, 8, cat({Bytes{svrtest::plainType}, credentials("carol", "broken")}), Bytes{1},
       "verifier broke: Input/output error (5)", "System", 3},
      {"type not offered", 3, 8, Bytes{6}, {},
       "RFB protocol error: Requested security type 6 not offered", "ProtocolError", 3},
      {"too much for the client", 3, 8, cat({Bytes{svrtest::plainType}, credentials("flood", "pw")}), Bytes{1},
       "OutStream full", "OutStreamFull", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::testLogger().lines.clear();
    SecPhaseRelay relay;
    ASSERT_EQ(relay.start(c.major, c.minor, {2, svrtest::plainType}), "");
    relay.relay({});
    Answer a = relay.relay(c.client);
    ASSERT_TRUE(a.finished);
    EXPECT_EQ(a.forClient, c.forClient);
    ASSERT_EQ(a.outcome, 3);
    svrtest::Closed closed = svrtest::closedOf(a);
    EXPECT_EQ(closed.reason, c.reason);
    EXPECT_EQ(closed.type, c.type);
    EXPECT_EQ(closed.flags, c.flags);
    std::vector<std::string> lines = testsupport::testLogger().textsOf("SecIpcSConn");
    bool logged = !lines.empty() &&
                  lines.back() == std::string("Exception during authentication: ") + c.reason;
    EXPECT_EQ(logged, c.flags == 3) << (lines.empty() ? "" : lines.back());
    EXPECT_FALSE(relay.relay({0}).answered);
  }
}

TEST(SecIpcSConnTest, AbortEndsWithoutAnAnswer)
{
  testsupport::LogCapture capture("SecIpcSConn:test:100");
  testsupport::testLogger().lines.clear();
  SecPhaseRelay relay;
  ASSERT_EQ(relay.start(3, 8, {2, svrtest::plainType}), "");
  relay.relay({});
  EXPECT_FALSE(relay.relay({svrtest::plainType}, 1).answered);
  EXPECT_EQ(testsupport::testLogger().textsOf("SecIpcSConn"), std::vector<std::string>{"Aborting"});
  EXPECT_FALSE(relay.relay({svrtest::plainType}).answered);
}

TEST(SecIpcSConnTest, StartThatTheClientMakesFailIsReportedNotRaised)
{
  const char* no33 = "No configured security type is supported by 3.3 Qel Viewer";
  const char* noTypes = "Qel Server has no security types configured.  Please check Qel Server "
                        "configuration and try again.";
  struct Case {
    const char* what;
    int minor;
    rfb::U16List offer;
    Bytes forClient;
    const char* reason;
  } cases[] = {
      {"3.3 client, only types it cannot use", 3, {svrtest::plainType}, cat({u32(0), text32(no33)}), no33},
      // None has no factory here: the offer filters to nothing.
      {"offer filters to nothing", 8, {1}, cat({Bytes{0}, text32(noTypes)}), noTypes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SecPhaseRelay relay;
    ASSERT_EQ(relay.start(3, c.minor, c.offer), "");
    Answer a = relay.relay({});
    ASSERT_TRUE(a.finished);
    EXPECT_EQ(a.forClient, c.forClient);
    svrtest::Closed closed = svrtest::closedOf(a);
    EXPECT_EQ(closed.reason, c.reason);
    EXPECT_EQ(closed.type, "ConnFailed");
    EXPECT_EQ(closed.flags, 13);

    // The channel serves the next connection.
    ASSERT_EQ(relay.start(3, 8, {svrtest::plainType}), "");
    EXPECT_EQ(relay.relay({}).forClient, (Bytes{1, svrtest::plainType}));
  }
}

TEST(SecIpcSConnTest, MalformedRequestIsRaisedAndLeavesNoReader)
{
  SecPhaseRelay relay;
  Bytes request = relay.request(3, 8, {svrtest::plainType});
  // Cut inside the offer lists.
  request.resize(request.size() - 3);
  EXPECT_NE(relay.start(request), "");
  EXPECT_FALSE(relay.relay({}).answered);

  // A version that no handler serves is the X server's error too.
  EXPECT_EQ(relay.start(relay.request(2, 0, {svrtest::plainType})), "RFB protocol error: bad protocol version 2.0");
  EXPECT_FALSE(relay.relay({}).answered);
}

// What root holds for a request's connection record is bounded before it is
// kept: a record over the bound closes its phase as a newcomer without room
// is closed, and the channel serves the next request.
TEST(SecIpcSConnTest, ARecordOverItsBoundClosesItsPhaseAndTheChannelGoesOn)
{
  const char* tooLarge = "Connection record too large";
  std::string longText(255, 'n');
  struct Case {
    const char* what;
    int encodings;
    int extensions;
    int flags;
    bool fits;
  } cases[] = {
      // What an X server sends while its client is in its security phase.
      {"a long name and five flags", 0, 0, 5, true},
      {"four hundred encodings", 400, 0, 0, true},
      {"a thousand encodings", 1000, 0, 0, false},
      {"ten extensions with long names", 0, 10, 0, false},
      {"twenty flags with long names", 0, 0, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SecPhaseRelay relay;
    rfb::Connection record(nullptr);
    record.name = longText.c_str();
    record.peerEncs.assign(static_cast<size_t>(c.encodings), -223);
    for (int i = 0; i < c.extensions; i++)
      record.peerExts.insert(plat::String((std::to_string(i) + longText).substr(0, 255).c_str()));
    std::set<plat::String> flags;
    for (int i = 0; i < c.flags; i++)
      flags.insert(plat::String(
          (c.flags > 5 ? std::to_string(i) + longText : "flag" + std::to_string(i))
              .substr(0, 255)
              .c_str()));
    ASSERT_EQ(relay.start(svrtest::secIpcRequest(relay.replyName, record, 3, 8,
                                                 {svrtest::plainType}, flags)),
              "");
    Answer a = relay.relay({});
    if (c.fits) {
      EXPECT_FALSE(a.finished);
      EXPECT_EQ(a.forClient, (Bytes{1, svrtest::plainType}));
      continue;
    }
    ASSERT_TRUE(a.finished);
    EXPECT_EQ(a.forClient, cat({Bytes{0}, text32(tooLarge)}));
    svrtest::Closed closed = svrtest::closedOf(a);
    EXPECT_EQ(closed.reason, tooLarge);
    EXPECT_EQ(closed.type, "ConnFailed");
    EXPECT_EQ(closed.flags, 13);
    EXPECT_FALSE(relay.relay({}).answered);
    ASSERT_EQ(relay.start(3, 8, {svrtest::plainType}), "");
    EXPECT_EQ(relay.relay({}).forClient, (Bytes{1, svrtest::plainType}));
  }
}

TEST(SecIpcSConnTest, HandOverThatCannotBeTrustedFailsThePhase)
{
  const char* tooLong = "User name longer than 255 bytes";
  std::string overflow = "RFB protocol error: more than " +
                         std::to_string(svr::secIpcMaxPending) + " bytes from the client pending";
  struct Case {
    const char* what;
    Bytes client;
    Bytes forClient;
    const char* reason;
    const char* type;
    int flags;
  } cases[] = {
      // A cut name could name another account; the client hears of the
      // failure in the same answer.
      {"user name over 255 bytes", cat({Bytes{svrtest::plainType}, credentials("renamed-long", "pw")}),
       cat({Bytes{1}, u32(1), text32(tooLong)}), tooLong, "ConnFailed", 13},
      // The client's ClientInit before its SecurityResult would be lost.
      {"bytes after the phase", cat({Bytes{svrtest::plainType}, credentials("dave", "pw"), Bytes{1}}), Bytes{1},
       "RFB protocol error: data from the client after its security phase", "ProtocolError", 3},
      {"more pending than a security message needs",
       Bytes(svr::secIpcMaxPending + 4096, svrtest::plainType), {}, overflow.c_str(),
       "ProtocolError", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SecPhaseRelay relay;
    ASSERT_EQ(relay.start(3, 8, {svrtest::plainType}), "");
    relay.relay({});
    Answer a = relay.relay(c.client);
    ASSERT_TRUE(a.finished);
    EXPECT_EQ(a.forClient, c.forClient);
    svrtest::Closed closed = svrtest::closedOf(a);
    EXPECT_EQ(closed.reason, c.reason);
    EXPECT_EQ(closed.type, c.type);
    EXPECT_EQ(closed.flags, c.flags);
  }

  // 255 bytes still fit.
  SecPhaseRelay relay;
  ASSERT_EQ(relay.start(3, 8, {svrtest::plainType}), "");
  relay.relay({});
  Answer a = relay.relay(cat({Bytes{svrtest::plainType}, credentials(std::string(255, 'u'), "pw")}));
  EXPECT_EQ(acceptedOf(a).user, std::string(255, 'u'));
}

TEST(SecIpcSConnTest, RA2PhaseHandsOverStreamsThatTheXServerContinues)
{
  struct Case {
    int type;
    bool encrypted;
  } cases[] = {{13, true}, {133, true}, {6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SecPhaseRelay relay;
    relay.secTypes.allow256 = true;
    ASSERT_EQ(relay.start(3, 8, {13, 133, 6}), "");
    EXPECT_EQ(relay.relay({}).forClient, (Bytes{3, 13, 133, 6}));
    ra4test::KeyProvider clientKeys(&ra4test::rsaKey(768));
    svrtest::Ra2Client client(c.type, &clientKeys);
    bool first = true;
    // The choice travels with the client's first key message.
    Answer done = client.login(
        [&](const Bytes& bytes) {
          Bytes out = bytes;
          if (first)
            out.insert(out.begin(), static_cast<uint8_t>(c.type));
          first = false;
          return relay.relay(out);
        },
        "alice", "pw");
    ASSERT_TRUE(done.finished);
    ASSERT_EQ(done.outcome, 2) << svrtest::closedOf(done).reason;
    EXPECT_TRUE(done.forClient.empty());
    Accepted acc = acceptedOf(done);
    EXPECT_EQ(acc.user, "alice");

    // The X server's connection takes the state over, sends the
    // SecurityResult under the client's keys and reads what the client
    // sends next.
    XServerSide x(&relay.secTypes, acc);
    rfb::SConnection& conn = x.conn;
    rdr::MemOutStream& out = x.out;
    rdr::MemIoStream& in = x.in;
    Bytes result(out.data(), out.data() + out.length());
    if (c.encrypted) {
      client.give(result);
      result = client.received();
    }
    // The "ne" types leave the streams plain.
    EXPECT_EQ(result, u32(0));
    if (c.encrypted) {
      client.send({1});
      Bytes clientInit = client.take();
      in.writeBytes(clientInit.data(), static_cast<int>(clientInit.size()));
      in.flush();
      EXPECT_EQ(conn.is->readU8(), 1);
    }
  }
}

// Last in this file: the lines it floods are counted for the whole process.
TEST(SecIpcSConnTest, AFloodOfClientErrorsWritesAFewLines)
{
  testsupport::LogCapture capture("SecIpcSConn:test:0");
  for (int i = 0; i < 30; i++) {
    SecPhaseRelay relay;
    ASSERT_EQ(relay.start(3, 8, {svrtest::plainType}), "");
    relay.relay({});
    Answer a = relay.relay(cat({Bytes{svrtest::plainType}, credentials("carol", "broken")}));
    ASSERT_TRUE(a.finished);
    EXPECT_EQ(svrtest::closedOf(a).type, "System");
  }
  std::vector<std::string> lines = testsupport::testLogger().textsOf("SecIpcSConn");
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), 10u);
}

static plat::Time recordFloodNow = 0;

static plat::Time recordFloodClock(plat::Time, bool* jumped)
{
  if (jumped)
    *jumped = false;
  return recordFloodNow;
}

// After the flood of client errors, which shares its lines: an X server
// that sends records over their bound again and again has a few lines
// written, then one a period that counts those not written.
TEST(SecIpcSConnTest, AFloodOfRecordsOverTheirBoundWritesAFewLinesThatCountTheRest)
{
  // A clock of the test's own, far enough past the real one that the lines
  // have all their credit back.
  recordFloodNow = plat::timeMonotonic() + 3600 * plat::ticksPerSecond;
  plat::monotonicClockHook = recordFloodClock;
  rfb::Connection record(nullptr);
  record.peerEncs.assign(1000, -223);
  auto refuse = [&record]() {
    SecPhaseRelay relay;
    ASSERT_EQ(relay.start(svrtest::secIpcRequest(relay.replyName, record, 3, 8,
                                                 {svrtest::plainType})),
              "");
    Answer a = relay.relay({});
    ASSERT_TRUE(a.finished);
    EXPECT_EQ(svrtest::closedOf(a).reason, "Connection record too large");
  };
  // The first also tells of what earlier tests had held back.
  refuse();
  testsupport::LogCapture capture("SecIpcSConn:test:0");
  const int refusals = 200;
  for (int i = 0; i < refusals; i++)
    refuse();
  std::vector<std::string> lines = testsupport::testLogger().textsOf("SecIpcSConn");
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), 10u);
  // A period later, the next refusal's line follows one that counts those
  // not written: every refusal is either written or counted.
  recordFloodNow += 5 * plat::ticksPerSecond;
  refuse();
  lines = testsupport::testLogger().textsOf("SecIpcSConn");
  long written = 0, notWritten = 0;
  for (const std::string& line : lines) {
    if (line == "SecIpc: connection record holds more than 2048 bytes: refusing the phase")
      written++;
    else
      ASSERT_EQ(1, std::sscanf(line.c_str(), "%ld more errors of security phases were not logged",
                               &notWritten))
          << line;
  }
  EXPECT_EQ(refusals + 1, written + notWritten);
  EXPECT_GT(notWritten, 0);

  // What runs after in this process finds the lines with their credit.
  recordFloodNow += 3600 * plat::ticksPerSecond;
  refuse();
  plat::monotonicClockHook = nullptr;
}
