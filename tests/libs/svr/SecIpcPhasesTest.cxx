// The security phases of one channel under clients that never finish:
// parked phases beyond the bounds, phases that go silent, logins that have
// established their keys and wait for a password, and refused logins whose
// answers wait out PAM's failure delay. The coprocess's end serves "SecIpc"
// as the security service does, on a clock that the test moves; the X
// server's end sees every message that comes, so that one that nothing
// asked for shows.

#include "libs/svr/SecIpcPhases.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib1/plat/Time.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/FramedOutStream.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/MemInStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/SAuth.h"
#include "libs/rfb/SSecType.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/SAuthFactory.h"
#include "libs/rfbsec/SCipherFactory.h"
#include "libs/rfbsec/SSecTypeFactory.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/svr/SSession.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SecIpcSConn.h"
#include "libs/svr/unix/PamFailDelay.h"
#include "tests/libs/rfb/support/V5Client.h"
#include "tests/libs/rfb/support/V5Security.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"
#include "tests/libs/svr/support/Ra2Client.h"
#include "tests/libs/svr/support/SecPhaseRelay.h"
#include "tests/support/RecordingLogger.h"

using svrtest::Bytes;

namespace {

plat::Time fakeNow = 0;

plat::Time fakeClock(plat::Time, bool* jumped)
{
  if (jumped)
    *jumped = false;
  return fakeNow;
}

// A type that takes whatever the client sends and never finishes: the
// client's bytes stay pending, as those of a message that never ends do.
const int parkingType = 31;

class ParkingType : public rfb::SSecType {
public:
  ParkingType(rfb::SConnection* conn) : rfb::SSecType(parkingType, conn) {}
  bool processMsg() override { return false; }
  void serialize(rdr::OutStream&) override {}
  void unserialize(rdr::InStream&) override {}
};

class ParkingFactory : public rfbsec::SSecTypeFactory {
public:
  explicit ParkingFactory(rfbsec::SSecTypeFactoryMgr* registry)
    : rfbsec::SSecTypeFactory(registry, 2, parkingType)
  {
  }
  rfb::SSecType* create(int, rfb::SConnection* conn) override { return new ParkingType(conn); }
  bool passwordOptional() override { return false; }
};

// Types whose keys count as confirmed from their first step, as a type
// with a cipher does once it has moved the connection onto its streams.
// One consumes every client byte that comes and never finishes; the other
// consumes none, as one waiting for the rest of a large message.
const int drainingType = 32;
const int keyedParkingType = 33;

class KeyedType : public rfb::SSecType {
public:
  KeyedType(int type, rfb::SConnection* conn) : rfb::SSecType(type, conn) {}
  bool processMsg() override
  {
    if (!plain) {
      plain = conn->is;
      conn->is = &none;
    }
    if (getType() == drainingType) {
      // A failed check rewinds to the checkpoint.
      while (plain->getPtr() != plain->getEnd() || plain->check(false, 1)) {
        plain->setPtr(plain->getEnd());
        plain->checkpoint();
      }
    }
    return false;
  }
  void serialize(rdr::OutStream&) override {}
  void unserialize(rdr::InStream&) override {}

  rdr::InStream* plain = nullptr;
  rdr::MemInStream none{nullptr, 0};
};

// A type that answers each client byte with many bytes for the client.
const int talkingType = 34;
const int talkBytes = 40 * 1024;

class TalkingType : public rfb::SSecType {
public:
  TalkingType(rfb::SConnection* conn) : rfb::SSecType(talkingType, conn) {}
  bool processMsg() override
  {
    if (!conn->is->check(false, 1))
      return false;
    conn->is->readU8();
    conn->is->checkpoint();
    std::vector<uint8_t> talk(talkBytes, 0x5a);
    conn->os->writeBytes(talk.data(), talkBytes);
    return false;
  }
  void serialize(rdr::OutStream&) override {}
  void unserialize(rdr::InStream&) override {}
};

// A type that gathers a field over several steps into a buffer of its own,
// as a token reader does: it takes the client's bytes off as they come, and
// frees the buffer once the field is whole.
const int gatheringType = 35;
const size_t fieldBytes = 60000;

class GatheringType : public rfb::SSecType {
public:
  GatheringType(rfb::SConnection* conn) : rfb::SSecType(gatheringType, conn) {}
  bool processMsg() override
  {
    rdr::InStream* in = conn->is;
    while (in->getPtr() != in->getEnd() || in->check(false, 1)) {
      field.reserve(fieldBytes);
      size_t n = std::min(static_cast<size_t>(in->getEnd() - in->getPtr()),
                          fieldBytes - field.size());
      field.insert(field.end(), in->getPtr(), in->getPtr() + n);
      in->setPtr(in->getPtr() + n);
      in->checkpoint();
      if (field.size() == fieldBytes)
        std::vector<uint8_t>().swap(field);
    }
    return false;
  }
  long heldBytes() const override
  {
    return field.capacity() > 0 ? rfb::Connection::heapBytes(field.capacity()) : 0;
  }
  void serialize(rdr::OutStream&) override {}
  void unserialize(rdr::InStream&) override {}

  std::vector<uint8_t> field;
};

// The failure delay that a refused password asks for.
const unsigned delayUs = 2000000;

const char* const crowded = "Too many connections in their security phase";

// A type that makes a session and then refuses the login, asking for PAM's
// failure delay, as a password check does; it counts its own end and its
// session's, which a test waits for. Its refusal tells the client more
// than a closed phase keeps for it. The client's byte says whether the
// refusal lets the client try again or ends the phase.
const int refusingType = 36;
const uint8_t refusalLetsRetry = 1;
const uint8_t refusalEndsPhase = 2;
const int refusalBytes = 1024;
const char* const refused = "Login refused";
int refusingTypesGone = 0;
int refusedSessionsGone = 0;

class RefusedSession : public rfb::SSession {
public:
  ~RefusedSession() override { refusedSessionsGone++; }
  bool accessAllowed() override { return false; }
};

class RefusingType : public rfb::SSecType {
public:
  RefusingType(rfb::SConnection* conn) : rfb::SSecType(refusingType, conn) {}
  ~RefusingType() override { refusingTypesGone++; }
  bool processMsg() override
  {
    if (!conn->is->check(false, 1))
      return false;
    uint8_t refusal = conn->is->readU8();
    conn->is->checkpoint();
    setSession(new RefusedSession);
    svr::PamFailDelay::hook(7, delayUs, nullptr);
    std::vector<uint8_t> told(refusalBytes, 0x5a);
    conn->os->writeBytes(told.data(), refusalBytes);
    if (refusal == refusalEndsPhase)
      throw rfb::AuthFailure(refused);
    return false;
  }
  void serialize(rdr::OutStream&) override {}
  void unserialize(rdr::InStream&) override {}
};

class TestTypesFactory : public rfbsec::SSecTypeFactory {
public:
  TestTypesFactory(rfbsec::SSecTypeFactoryMgr* registry, int type)
    : rfbsec::SSecTypeFactory(registry, type, 0)
  {
  }
  rfb::SSecType* create(int type, rfb::SConnection* conn) override
  {
    if (type == talkingType)
      return new TalkingType(conn);
    if (type == gatheringType)
      return new GatheringType(conn);
    if (type == refusingType)
      return new RefusingType(conn);
    return new KeyedType(type, conn);
  }
  bool passwordOptional() override { return false; }
};

svr::SSession* sessionOf(const char* user)
{
  svr::SSession* session = new svr::SSession();
  session->name = plat::strDup(user);
  session->permissions = svr::Permissions("d");
  return session;
}

// RFB 5: a suite keyed with a fixed test secret, and a password method that
// lets the client try again after a refusal, for which it asks for PAM's
// failure delay as svrtest::DelayingVerifier does.
const int fixedKeySuite = 0x0202;

class FixedKeyFactory : public rfbsec::SCipherFactory {
public:
  explicit FixedKeyFactory(rfbsec::SCipherFactoryMgr* registry)
    : rfbsec::SCipherFactory(registry, fixedKeySuite, 0)
  {
  }
  rfb::SCipher* create(int suite, rfb::SConnection* conn) override
  {
    return new testsupport::FixedKeySuite(suite, conn);
  }
};

class RetryingPassword : public rfb::SAuth {
public:
  explicit RetryingPassword(rfb::SConnection* conn) : rfb::SAuth(1, conn) {}
  bool allowRetry() override { return true; }
  bool processMsg() override
  {
    char user[256];
    char password[256];
    in->readString8Into(user);
    in->readString8Into(password);
    if (std::strcmp(password, "pw") == 0)
      setResult(sessionOf(user));
    else
      svr::PamFailDelay::hook(7, delayUs, nullptr);
    authDone();
    return true;
  }
};

class RetryingPasswordFactory : public rfbsec::SAuthFactory {
public:
  explicit RetryingPasswordFactory(rfbsec::SAuthFactoryMgr* registry)
    : rfbsec::SAuthFactory(registry, 1)
  {
  }
  rfb::SAuth* create(int, rfb::SConnection* conn, rfb::ByteRange) override
  {
    return new RetryingPassword(conn);
  }
  bool passwordOptional() override { return false; }
  bool usesVerifier(const rfbsec::UserPasswdVerifier*) override { return false; }
};

// The RA2 type that goes back to plain streams after the login, so that
// it ends with the credentials.
const int ra2Type = 6;

struct Message {
  std::string name;
  Bytes body;
};

class SecIpcPhasesTest : public testing::Test {
protected:
  void SetUp() override
  {
    fakeNow = 1000 * plat::ticksPerSecond;
    plat::monotonicClockHook = fakeClock;
    timers.reset(new plat::TimerManager(false));
    phases.reset(new svr::SecIpcPhases());
    plain.reset(new svrtest::PlainSecTypeFactory(&secTypes, &verifier));
    parking.reset(new ParkingFactory(&secTypes));
    for (int type : {drainingType, keyedParkingType, talkingType, gatheringType, refusingType})
      testTypes.emplace_back(new TestTypesFactory(&secTypes, type));
    ra2.reset(new rfbsec::SSecTypeRA2Factory(&secTypes, &verifier, &serverKeys, nullptr));
    fixedKey.reset(new FixedKeyFactory(&ciphers));
    retrying.reset(new RetryingPasswordFactory(&auths));
    xserverFd = svrtest::connectChannels(coprocess, xserver);
    serving.reset(new Serving(coprocess.get(), this));
  }

  void TearDown() override
  {
    // The phases still under way go with the channel, as at the end of the
    // coprocess.
    while (!phases->live().empty())
      delete phases->live().front();
    serving.reset();
    collectors.clear();
    coprocess.reset();
    xserver.reset();
    phases.reset();
    timers.reset();
    plat::monotonicClockHook = nullptr;
  }

  // The coprocess's "SecIpc" reader as the security service has it.
  class Serving : public io::MsgIpc::Reader {
  public:
    Serving(io::MsgIpc* ch, SecIpcPhasesTest* test) : io::MsgIpc::Reader(ch), test(test)
    {
      ch->registerReader(svr::secIpcMsg, this);
    }
    bool readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc* ch) override
    {
      svr::SecIpcPhases* phases = test->phases.get();
      phases->admit(
          new svr::SecIpcSConn(ch, in, &test->secTypes, &test->ciphers, &test->auths, phases));
      return true;
    }
    SecIpcPhasesTest* test;
  };

  // The X server's reader of one reply name.
  class Collector : public io::MsgIpc::Reader {
  public:
    Collector(io::MsgIpc* ch, const std::string& name, std::vector<Message>* all)
      : io::MsgIpc::Reader(ch), name(name), all(all)
    {
      ch->registerReader(name.c_str(), this);
    }
    bool readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc*) override
    {
      all->push_back({name, svrtest::restOf(in)});
      return true;
    }
    std::string name;
    std::vector<Message>* all;
  };

  void send(const std::string& name, const Bytes& body)
  {
    rdr::FramedOutStream* out = xserver->startMessage(name.c_str());
    out->writeBytes(body.data(), static_cast<int>(body.size()));
    out->endMsg(true);
  }

  // What reached the X server since the last call.
  std::vector<Message> received()
  {
    for (;;) {
      // Several messages may have come in one read.
      pollfd p = {xserverFd, POLLIN, 0};
      if (!xserver->inputBuffered() && poll(&p, 1, 0) != 1)
        break;
      xserver->readMessage();
    }
    std::vector<Message> r;
    r.swap(messages);
    return r;
  }

  // Phases under other bounds; before any phase starts.
  void limit(const svr::SecIpcLimits& limits) { phases.reset(new svr::SecIpcPhases(limits)); }

  // A new phase of an RFB 3.8 client offered the given types (both test
  // types when none); the offer is answered to the first relay message.
  void start(const std::string& name, const rfb::U16List& types = {})
  {
    startRequest(name, svrtest::secIpcRequest(name, 3, 8,
                                              types.empty() ? rfb::U16List{parkingType,
                                                                           svrtest::plainType}
                                                            : types));
  }

  void startRequest(const std::string& name, const Bytes& request)
  {
    if (!xserver->hasReader(name.c_str()))
      collectors.emplace_back(new Collector(xserver.get(), name, &messages));
    send(svr::secIpcMsg, request);
    coprocess->readMessage();
  }

  // What a client that only sends its version costs: the request, and the
  // relay message that fetches the offer.
  void versionOnly(const std::string& name)
  {
    start(name);
    relay(name, {});
    std::vector<Message> got = received();
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_EQ(got[0].body.at(0), 0) << name;
  }

  void relay(const std::string& name, const Bytes& client)
  {
    Bytes body{0};
    body.insert(body.end(), client.begin(), client.end());
    send(name, body);
    coprocess->readMessage();
  }

  // One relay message and what came back for it, which must be all that
  // came.
  svrtest::Answer exchange(const std::string& name, const Bytes& client)
  {
    relay(name, client);
    std::vector<Message> got = received();
    svrtest::Answer a;
    if (got.empty())
      return a;
    EXPECT_EQ(got[0].name, name);
    a.answered = true;
    a.finished = got[0].body.at(0) != 0;
    a.forClient.assign(got[0].body.begin() + 1, got[0].body.end());
    EXPECT_EQ(got.size(), a.finished ? 2u : 1u) << name;
    if (a.finished && got.size() == 2) {
      a.hasOutcome = true;
      a.outcome = got[1].body.at(0);
      a.outcomeBody.assign(got[1].body.begin() + 1, got[1].body.end());
    }
    return a;
  }

  // An RA2 login up to its password step: the keys are established and the
  // server has asked for the credentials.
  std::unique_ptr<svrtest::Ra2Client> keyedLogin(const std::string& name)
  {
    start(name, {ra2Type});
    EXPECT_EQ(exchange(name, {}).forClient, (Bytes{1, ra2Type}));
    std::unique_ptr<svrtest::Ra2Client> client(new svrtest::Ra2Client(ra2Type, &clientKeys));
    svrtest::Answer a = client->exchangeKeys(relayFor(name, true));
    EXPECT_TRUE(a.answered && !a.finished) << name;
    return client;
  }

  // An RFB 5 login, past its keys, whose method lets the client try again,
  // at the method's step.
  void retryingLogin(const std::string& name, testsupport::V5Client& client)
  {
    startRequest(name, svrtest::secIpcRequest(name, 5, 0, {}, {fixedKeySuite}, {1}));
    EXPECT_TRUE(exchange(name, {}).forClient.empty());
    client.receive(exchange(name, client.cipherSuites({fixedKeySuite}, false)).forClient);
    client.receive(exchange(name, client.keyShare()).forClient);
    client.receive(exchange(name, client.takeOutput()).forClient);
    EXPECT_TRUE(exchange(name, client.choose(1)).forClient.empty());
  }

  // The same login held for a wrong password, in two places with a pool of
  // 20 KiB.
  void heldInTwoPlaces(const std::string& name, testsupport::V5Client& client)
  {
    limit({2, 2 * svr::secIpcPhaseFloorBytes + 20 * 1024, svr::secIpcMaxClosed,
           svr::secIpcPhaseMs});
    retryingLogin(name, client);
    relay(name, client.password("mallory", "guess"));
  }

  svrtest::Relay relayFor(const std::string& name, bool choosing = false)
  {
    return svrtest::afterTypeChoice(
        ra2Type, [this, name](const Bytes& b) { return exchange(name, b); }, choosing);
  }

  // A held phase that has closed: once its failure delay is over, its
  // finished answer, with no more for the client than a close keeps, and
  // then its close leave, and nothing of it stays counted.
  void expectClosedAfterTheDelay(const char* reason)
  {
    advanceMs(static_cast<int>(delayUs / 1000));
    std::vector<Message> got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body.at(0), 1);
    EXPECT_LE(got[0].body.size() - 1, static_cast<size_t>(svr::secIpcMaxKeptForClient));
    svrtest::Answer outcome;
    outcome.hasOutcome = true;
    outcome.outcome = got[1].body.at(0);
    outcome.outcomeBody.assign(got[1].body.begin() + 1, got[1].body.end());
    EXPECT_EQ(svrtest::closedOf(outcome).reason, reason);
    EXPECT_EQ(phases->heldCount(), 0u);
    EXPECT_EQ(phases->heldBytes(), 0);
  }

  void advanceMs(int ms)
  {
    fakeNow += plat::Time(ms) * plat::ticksPerMs;
    timers->processTimers();
  }

  std::unique_ptr<plat::TimerManager> timers;
  std::unique_ptr<svr::SecIpcPhases> phases;
  svrtest::DelayingVerifier verifier{delayUs};
  rfbsec::SSecTypeFactoryMgr secTypes;
  rfbsec::SCipherFactoryMgr ciphers;
  rfbsec::SAuthFactoryMgr auths;
  ra4test::KeyProvider serverKeys{&ra4test::rsaKey(1024)};
  ra4test::KeyProvider clientKeys{&ra4test::rsaKey(768)};
  std::unique_ptr<svrtest::PlainSecTypeFactory> plain;
  std::unique_ptr<ParkingFactory> parking;
  std::vector<std::unique_ptr<TestTypesFactory>> testTypes;
  std::unique_ptr<rfbsec::SSecTypeRA2Factory> ra2;
  std::unique_ptr<FixedKeyFactory> fixedKey;
  std::unique_ptr<RetryingPasswordFactory> retrying;
  std::unique_ptr<io::MsgIpc> coprocess;
  std::unique_ptr<io::MsgIpc> xserver;
  int xserverFd = -1;
  std::unique_ptr<Serving> serving;
  std::vector<std::unique_ptr<Collector>> collectors;
  std::vector<Message> messages;
};

std::string phaseName(int i)
{
  return "SecIpcReply" + std::to_string(i);
}

const char* const timedOut = "Security phase timed out";

}  // namespace

TEST_F(SecIpcPhasesTest, NewcomersCloseWhatHoldsTheMostFirstAndTheCloseAnswersTheNextMessage)
{
  limit({4, svr::secIpcMaxHeldBytes, svr::secIpcMaxClosed, svr::secIpcPhaseMs});
  // Four phases, one second apart, holding 0, 9, 0 and 3 client bytes that
  // their type has not consumed: by bytes they go 2, 4, 1; by age 1, 2, 3.
  const Bytes parked[] = {{parkingType}, {parkingType, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {},
                          {parkingType, 1, 2, 3}};
  for (int i = 1; i <= 4; i++) {
    start(phaseName(i));
    relay(phaseName(i), parked[i - 1]);
    advanceMs(1000);
  }
  EXPECT_EQ(received().size(), 4u);

  // Each newcomer closes one of them, and nothing is sent for it: the X
  // server is not waiting for these names.
  for (int i = 5; i <= 7; i++) {
    start(phaseName(i));
    EXPECT_TRUE(received().empty()) << i;
  }
  EXPECT_EQ(phases->live().size(), 4u);
  EXPECT_EQ(phases->closedCount(), 3u);

  // The most bytes went first, then, among phases holding as many, the
  // oldest; the third phase is still served.
  svrtest::Answer a = exchange(phaseName(2), {0x5a});
  EXPECT_TRUE(a.finished);
  EXPECT_TRUE(a.forClient.empty());
  EXPECT_EQ(svrtest::closedOf(a).reason, crowded);
  EXPECT_EQ(svrtest::closedOf(a).type, "ConnFailed");
  EXPECT_EQ(svrtest::closedOf(a).flags, 13);
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(1), {})).reason, crowded);
  a = exchange(phaseName(3), {parkingType});
  EXPECT_TRUE(a.answered && !a.finished);

  // The name is gone after its close; an abort gets no answer and takes
  // the name too.
  EXPECT_FALSE(exchange(phaseName(2), {}).answered);
  send(phaseName(4), {1});
  coprocess->readMessage();
  EXPECT_FALSE(exchange(phaseName(4), {}).answered);
  EXPECT_EQ(phases->closedCount(), 0u);
}

TEST_F(SecIpcPhasesTest, APhaseWithItsKeysIsNeverClosedForANewcomer)
{
  limit({3, svr::secIpcMaxHeldBytes, svr::secIpcMaxClosed, svr::secIpcPhaseMs});
  // A login paused at its password step, the user typing.
  std::unique_ptr<svrtest::Ra2Client> alice = keyedLogin("alice");
  ASSERT_FALSE(HasFailure());

  // Ten clients that only send their version: each newcomer closes the
  // oldest among them.
  for (int i = 1; i <= 10; i++) {
    advanceMs(100);
    versionOnly(phaseName(i));
  }
  EXPECT_EQ(phases->live().size(), 3u);
  EXPECT_EQ(phases->closedCount(), 8u);

  // Two more logins establish their keys and take the last places; a
  // newcomer then finds none that it may close, and starts closed itself.
  std::unique_ptr<svrtest::Ra2Client> bob = keyedLogin("bob");
  std::unique_ptr<svrtest::Ra2Client> carol = keyedLogin("carol");
  EXPECT_EQ(phases->closedCount(), 10u);
  start("late");
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(phases->live().size(), 3u);
  svrtest::Answer refused = exchange("late", {});
  ASSERT_TRUE(refused.finished);
  // An RFB 3.8 client is told in the form of an empty offer with the
  // reason.
  Bytes reason(crowded, crowded + std::strlen(crowded));
  Bytes told{0, 0, 0, 0, static_cast<uint8_t>(reason.size())};
  told.insert(told.end(), reason.begin(), reason.end());
  EXPECT_EQ(refused.forClient, told);
  EXPECT_EQ(svrtest::closedOf(refused).reason, crowded);

  // The paused login completes; the flood learns of its close with its
  // next message.
  advanceMs(10 * 1000);
  svrtest::Answer done = alice->sendCredentials(relayFor("alice"), "alice", "pw");
  ASSERT_TRUE(done.finished);
  EXPECT_EQ(done.outcome, svr::secIpcAccepted);
  for (int i = 1; i <= 10; i++)
    EXPECT_EQ(svrtest::closedOf(exchange(phaseName(i), {'x'})).reason, crowded) << i;
  EXPECT_EQ(phases->closedCount(), 0u);
}

TEST_F(SecIpcPhasesTest, BytesOverTheBoundCloseThePhaseThatHoldsTheMost)
{
  // Room for every place's floor and one whole largest message.
  const long bound = 5 * svr::secIpcPhaseFloorBytes + svr::secIpcMaxPending + 4096;
  limit({5, bound, svr::secIpcMaxClosed, svr::secIpcPhaseMs});
  std::unique_ptr<svrtest::Ra2Client> alice = keyedLogin("alice");
  ASSERT_FALSE(HasFailure());
  Bytes half(static_cast<size_t>(svr::secIpcMaxPending / 2), 0x5a);
  half[0] = parkingType;
  Bytes most(static_cast<size_t>(svr::secIpcMaxPending - 10), 0x5a);
  most[0] = parkingType;

  for (int i = 1; i <= 3; i++)
    start(phaseName(i));
  EXPECT_FALSE(exchange(phaseName(1), most).finished);
  EXPECT_FALSE(exchange(phaseName(2), {parkingType}).finished);
  EXPECT_LE(phases->heldBytes(), bound);
  // The third phase's bytes pass the bound: the first holds the most and
  // goes, unasked.
  EXPECT_FALSE(exchange(phaseName(3), half).finished);
  EXPECT_LE(phases->heldBytes(), bound);
  EXPECT_EQ(phases->live().size(), 3u);
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(1), {})).reason, crowded);
  // Now the one that grows holds the most: it pays itself, in the answer
  // to its own message.
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(2), most)).reason, crowded);
  EXPECT_LE(phases->heldBytes(), bound);
  EXPECT_EQ(phases->live().size(), 2u);
}

TEST_F(SecIpcPhasesTest, APhaseWithKeysThatPassesTheBoundPaysItselfOnceNoOtherMayGo)
{
  limit({4, 4 * svr::secIpcPhaseFloorBytes + 20 * 1024, svr::secIpcMaxClosed,
         svr::secIpcPhaseMs});
  std::unique_ptr<svrtest::Ra2Client> alice = keyedLogin("alice");
  std::unique_ptr<svrtest::Ra2Client> bob = keyedLogin("bob");
  ASSERT_FALSE(HasFailure());
  versionOnly(phaseName(1));
  start(phaseName(2));
  EXPECT_FALSE(exchange(phaseName(2), Bytes(10 * 1024, parkingType)).finished);
  // The start of an EAX message of 65535 bytes, whose rest never comes.
  Bytes eax(40 * 1024, 0x5a);
  eax[0] = 0xff;
  eax[1] = 0xff;
  svrtest::Answer a = exchange("alice", eax);
  ASSERT_TRUE(a.finished);
  EXPECT_EQ(svrtest::closedOf(a).reason, crowded);
  // The phase without keys that held bytes went first; one that held
  // nothing above its floor gave nothing back, and stays, as does the
  // other login.
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(2), {})).reason, crowded);
  EXPECT_FALSE(exchange(phaseName(1), {}).finished);
  ASSERT_EQ(phases->live().size(), 2u);
  svrtest::Answer done = bob->sendCredentials(relayFor("bob"), "bob", "pw");
  EXPECT_EQ(done.outcome, svr::secIpcAccepted);
}

TEST_F(SecIpcPhasesTest, AFloodBeyondTheCapStaysWithinTheBoundsAndSparesALogin)
{
  std::unique_ptr<svrtest::Ra2Client> alice = keyedLogin("alice");
  ASSERT_FALSE(HasFailure());
  // More clients than the cap, every eighth of them parking as much as a
  // phase may hold; a parker that holds the most when the bytes reach
  // their bound pays itself.
  const int flood = svr::secIpcMaxPhases + 64;
  Bytes parked(static_cast<size_t>(svr::secIpcMaxPending), 0x5a);
  parked[0] = parkingType;
  const int bufSize = 2048;
  const long perPhase = ((svr::secIpcMaxPending + bufSize - 1) / bufSize + 1) * bufSize +
                        svr::secIpcMaxPending;
  long most = 0;
  int paid = 0;
  for (int i = 1; i <= flood; i++) {
    versionOnly(phaseName(i));
    if (i % 8 == 0) {
      svrtest::Answer a = exchange(phaseName(i), parked);
      if (a.finished) {
        EXPECT_EQ(svrtest::closedOf(a).reason, crowded) << i;
        paid++;
      }
    }
    most = std::max(most, phases->heldBytes());
    ASSERT_LE(phases->heldBytes(), svr::secIpcMaxHeldBytes) << i;
    ASSERT_LE(phases->live().size(), static_cast<size_t>(svr::secIpcMaxPhases)) << i;
    ASSERT_LE(phases->closedCount(), static_cast<size_t>(svr::secIpcMaxClosed)) << i;
  }
  // The pool above the floors was reached and held: no phase holds more
  // than one whole message takes.
  const long pool = svr::secIpcMaxHeldBytes - svr::secIpcMaxPhases * svr::secIpcPhaseFloorBytes;
  EXPECT_GT(most, pool - perPhase);
  EXPECT_GT(paid, 0);
  long total = 0;
  for (svr::SecIpcSConn* phase : phases->live()) {
    EXPECT_LE(phase->heldBytes(), perPhase + svr::secIpcPhaseFloorBytes);
    total += phase->clientIn.allocatedBytes() + phase->clientOut.allocatedBytes();
  }
  EXPECT_LE(total, phases->heldBytes());
  size_t closes = phases->closedCount();
  EXPECT_EQ(phases->live().size() + closes + static_cast<size_t>(paid),
            static_cast<size_t>(flood) + 1);

  // The login completes, and each closed phase is told with its next
  // message.
  svrtest::Answer done = alice->sendCredentials(relayFor("alice"), "alice", "pw");
  ASSERT_TRUE(done.finished);
  EXPECT_EQ(done.outcome, svr::secIpcAccepted);
  size_t told = 0;
  for (int i = 1; i <= flood; i++) {
    svrtest::Answer a = exchange(phaseName(i), {});
    if (a.finished) {
      EXPECT_EQ(svrtest::closedOf(a).reason, crowded) << i;
      told++;
    }
  }
  EXPECT_EQ(told, closes);
}

TEST_F(SecIpcPhasesTest, ClosesBeyondTheirCapAreForgottenOldestFirst)
{
  limit({1, svr::secIpcMaxHeldBytes, 2, svr::secIpcPhaseMs});
  for (int i = 1; i <= 4; i++)
    start(phaseName(i));
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(phases->closedCount(), 2u);
  // Nothing answers the first any more; the channel skips what comes.
  EXPECT_FALSE(exchange(phaseName(1), {}).answered);
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(2), {})).reason, crowded);
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(3), {})).reason, crowded);
  EXPECT_TRUE(exchange(phaseName(4), {}).answered);
}

TEST_F(SecIpcPhasesTest, AFloodOfForgottenClosesWritesAFewLinesThatCountTheRest)
{
  testsupport::LogCapture capture("SecIpcPhases:test:0");
  limit({1, svr::secIpcMaxHeldBytes, 2, svr::secIpcPhaseMs});
  for (int i = 1; i <= 1000; i++)
    start(phaseName(i));
  std::vector<std::string> lines = testsupport::testLogger().textsOf("SecIpcPhases");
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), 10u);
  // Later, one line tells how many were not written: of the 999 closes,
  // two are kept and five forgotten with a line each.
  advanceMs(10 * 1000);
  start(phaseName(1001));
  lines = testsupport::testLogger().textsOf("SecIpcPhases");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "992 more closed security phases were forgotten");
  EXPECT_EQ(lines.back(), "2 closed security phases wait for the X server: forgetting the oldest");
}

TEST_F(SecIpcPhasesTest, EveryPhaseEndsTwoMinutesAfterItsStartWhateverItSends)
{
  // A client that trickles a byte every ten seconds, and another that
  // starts a minute later.
  start(phaseName(1));
  relay(phaseName(1), {parkingType});
  for (int s = 10; s <= 110; s += 10) {
    advanceMs(10 * 1000);
    if (s == 60) {
      start(phaseName(2));
      relay(phaseName(2), {parkingType});
    }
    relay(phaseName(1), {0x5a});
  }
  EXPECT_EQ(received().size(), 13u);

  advanceMs(10 * 1000 - 1);
  EXPECT_EQ(phases->live().size(), 2u);
  // Closed at its deadline, and the X server is told when it next relays.
  advanceMs(1);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(phases->live().size(), 1u);
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(1), {4, 5})).reason, timedOut);

  // The second has one more minute; a login with its keys, the user
  // typing, ends at its own deadline too.
  std::unique_ptr<svrtest::Ra2Client> alice = keyedLogin("alice");
  advanceMs(60 * 1000 - 1);
  EXPECT_EQ(phases->live().size(), 2u);
  advanceMs(1);
  EXPECT_EQ(phases->live().size(), 1u);
  advanceMs(60 * 1000);
  EXPECT_TRUE(phases->live().empty());
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(2), {})).reason, timedOut);
  svrtest::Answer late = alice->sendCredentials(relayFor("alice"), "alice", "pw");
  EXPECT_EQ(svrtest::closedOf(late).reason, timedOut);
  EXPECT_FALSE(exchange(phaseName(2), {parkingType}).answered);
}

TEST_F(SecIpcPhasesTest, KeyedPhasesThatConsumedTheirBytesLeaveEveryPlaceToNewcomers)
{
  // A hundred clients past their keys, each of which sent 64 KiB that its
  // phase consumed.
  const int keyed = 100;
  for (int i = 1; i <= keyed; i++) {
    std::string name = "keyed" + std::to_string(i);
    start(name, {drainingType});
    EXPECT_FALSE(exchange(name, {}).finished);
    EXPECT_FALSE(exchange(name, {drainingType}).finished);
    ASSERT_FALSE(exchange(name, Bytes(64 * 1024, 0x5a)).finished) << i;
  }
  EXPECT_LE(phases->heldBytes(), keyed * svr::secIpcPhaseFloorBytes);

  // Every other place takes a newcomer, and none is refused or closed.
  for (int i = 1; i <= svr::secIpcMaxPhases - keyed; i++)
    versionOnly(phaseName(i));
  EXPECT_EQ(phases->live().size(), static_cast<size_t>(svr::secIpcMaxPhases));
  EXPECT_EQ(phases->closedCount(), 0u);
  // Past the places, a newcomer closes the oldest phase without keys.
  versionOnly("late");
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(1), {})).reason, crowded);
  for (int i = 1; i <= keyed; i++)
    EXPECT_FALSE(exchange("keyed" + std::to_string(i), {0x5a}).finished) << i;
}

TEST_F(SecIpcPhasesTest, KeyedPhasesHoldingPartialMessagesTakeOnlyThePool)
{
  // Eight places, and a pool above their floors for three phases that each
  // wait for the rest of a largest message, but not for four.
  const int places = 8;
  Bytes partial(static_cast<size_t>(svr::secIpcMaxPending - 10), 0x5a);
  const long perParker = ((partial.size() + 2047) / 2048) * 2048 + 256;
  const long pool = 3 * perParker + 4096;
  limit({places, places * svr::secIpcPhaseFloorBytes + pool, svr::secIpcMaxClosed,
         svr::secIpcPhaseMs});
  for (int i = 1; i <= 4; i++) {
    std::string name = "keyed" + std::to_string(i);
    start(name, {keyedParkingType});
    EXPECT_FALSE(exchange(name, {}).finished);
    EXPECT_FALSE(exchange(name, {keyedParkingType}).finished);
    svrtest::Answer a = exchange(name, partial);
    // The fourth finds the pool taken, and no one who may go for it.
    EXPECT_EQ(a.finished, i == 4) << i;
    if (a.finished) {
      EXPECT_EQ(svrtest::closedOf(a).reason, crowded);
    }
  }

  // Newcomers still get every other place, and none is closed for bytes.
  for (int i = 1; i <= places - 3; i++)
    versionOnly(phaseName(i));
  EXPECT_EQ(phases->live().size(), static_cast<size_t>(places));
  EXPECT_EQ(phases->closedCount(), 0u);
  for (int i = 1; i <= places - 3; i++)
    EXPECT_FALSE(exchange(phaseName(i), {parkingType}).finished) << i;
  // One of them that needs more than its floor pays itself; the keyed
  // phases stay.
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(1), Bytes(48 * 1024, 0x5a))).reason, crowded);
  EXPECT_LE(phases->heldBytes(), phases->limits.maxHeldBytes);
  for (int i = 1; i <= 3; i++)
    EXPECT_FALSE(exchange("keyed" + std::to_string(i), {}).finished) << i;
}

TEST_F(SecIpcPhasesTest, WhatAStepWritesForTheClientCountsBeforeItLeaves)
{
  const long pool = 48 * 1024;
  limit({3, 3 * svr::secIpcPhaseFloorBytes + pool, svr::secIpcMaxClosed, svr::secIpcPhaseMs});
  start(phaseName(1));
  EXPECT_FALSE(exchange(phaseName(1), Bytes(30 * 1024, parkingType)).finished);
  start(phaseName(2), {talkingType});
  EXPECT_FALSE(exchange(phaseName(2), {}).finished);
  // The answer fits only once the phase holding the most has gone.
  svrtest::Answer a = exchange(phaseName(2), {talkingType, 1});
  ASSERT_FALSE(a.finished);
  EXPECT_EQ(a.forClient.size(), static_cast<size_t>(talkBytes));
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(1), {})).reason, crowded);
  // What left is held no longer.
  EXPECT_LE(phases->heldBytes(), svr::secIpcPhaseFloorBytes);
}

TEST_F(SecIpcPhasesTest, WhatATypeGathersOverStepsCountsUntilItIsUsed)
{
  // Four places, and a pool for one field under way but not for two.
  limit({4, 4 * svr::secIpcPhaseFloorBytes + 64 * 1024, svr::secIpcMaxClosed,
         svr::secIpcPhaseMs});
  const size_t piece = 8000;
  for (int i = 1; i <= 2; i++) {
    start(phaseName(i), {gatheringType});
    EXPECT_FALSE(exchange(phaseName(i), {}).finished);
    Bytes first(piece, 0x5a);
    first[0] = gatheringType;
    EXPECT_FALSE(exchange(phaseName(i), first).finished) << i;
  }
  // The first phase's field under way counted against the second's: the
  // client bytes of both were taken off, and the older one went.
  EXPECT_EQ(phases->live().size(), 1u);
  EXPECT_GE(phases->heldBytes(), static_cast<long>(fieldBytes));
  EXPECT_LE(phases->heldBytes(), phases->limits.maxHeldBytes);
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(1), {})).reason, crowded);

  // Whole, the field is held no longer.
  for (size_t sent = piece - 1; sent < fieldBytes; sent += piece)
    EXPECT_FALSE(exchange(phaseName(2), Bytes(std::min(piece, fieldBytes - sent), 0x5a)).finished);
  EXPECT_LE(phases->heldBytes(), svr::secIpcPhaseFloorBytes);
}

// The suite keeps the client's whole offer until the client's digest under
// the new keys: it counts in the phase's bytes until then.
TEST_F(SecIpcPhasesTest, AnRfb5OfferCountsInItsPhasesBytesUntilTheKeysAreConfirmed)
{
  const std::string name = "offer";
  startRequest(name, svrtest::secIpcRequest(name, 5, 0, {}, {fixedKeySuite}, {1}));
  testsupport::V5Client client;
  EXPECT_TRUE(exchange(name, {}).forClient.empty());
  long before = phases->heldBytes();
  rfb::CipherSuiteRecord record;
  record.data.resize(50000);
  std::memset(record.data.data, 0x5a, 50000);
  record.suites = {fixedKeySuite};
  client.receive(exchange(name, client.cipherSuites({fixedKeySuite}, false, {record})).forClient);
  EXPECT_GE(phases->heldBytes() - before, 50000);
  client.receive(exchange(name, client.keyShare()).forClient);
  EXPECT_GE(phases->heldBytes() - before, 50000);
  client.receive(exchange(name, client.takeOutput()).forClient);
  ASSERT_EQ(client.received.size(), 1u);
  EXPECT_EQ(client.received[0].type, 6);
  EXPECT_LT(phases->heldBytes() - before, 4096);
}

TEST_F(SecIpcPhasesTest, AConnectionRecordCountsInItsPhasesBytes)
{
  start(phaseName(1));
  rfb::Connection record(nullptr);
  record.peerEncs.assign(400, -223);
  startRequest(phaseName(2), svrtest::secIpcRequest(phaseName(2), record, 3, 8, {parkingType}));
  ASSERT_EQ(phases->live().size(), 2u);
  EXPECT_GE(phases->live().back()->heldBytes() - phases->live().front()->heldBytes(),
            400 * 4);
}

TEST_F(SecIpcPhasesTest, LimitsThatCannotHoldAreRefused)
{
  const long floors = 4 * svr::secIpcPhaseFloorBytes;
  const svr::SecIpcLimits bad[] = {
      {0, floors, 1, 1000},
      {4, floors - 1, 1, 1000},
      // The X server waits for the close of a phase closed unasked.
      {4, floors, 0, 1000},
      {4, floors, 1, 0},
  };
  for (const svr::SecIpcLimits& l : bad)
    EXPECT_THROW(svr::SecIpcPhases phases(l), plat::Exception) << l.maxLive << " " << l.maxHeldBytes
                                                                  << " " << l.maxClosed << " "
                                                                  << l.phaseMs;
  svr::SecIpcPhases fits({4, floors, 1, 1000});
  EXPECT_EQ(fits.limits.maxHeldBytes, floors);
}

TEST_F(SecIpcPhasesTest, ARefusedLoginWaitsOutItsDelayAlone)
{
  Bytes wrong{svrtest::plainType};
  Bytes creds = svrtest::credentials("mallory", "guess");
  wrong.insert(wrong.end(), creds.begin(), creds.end());
  Bytes right{svrtest::plainType};
  creds = svrtest::credentials("alice", "pw");
  right.insert(right.end(), creds.begin(), creds.end());

  start(phaseName(1));
  relay(phaseName(1), {});
  start(phaseName(2));
  relay(phaseName(2), {});
  EXPECT_EQ(received().size(), 2u);

  relay(phaseName(1), wrong);
  EXPECT_TRUE(received().empty());
  // The held phase keeps its place, but is not live meanwhile.
  EXPECT_EQ(phases->live().size(), 1u);
  EXPECT_EQ(phases->heldCount(), 1u);

  // The other phase completes meanwhile.
  advanceMs(1000);
  relay(phaseName(2), right);
  std::vector<Message> got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, phaseName(2));
  EXPECT_EQ(got[1].body.at(0), svr::secIpcAccepted);

  // The refusal comes when the delay PAM asked for has passed, not
  // earlier.
  advanceMs(static_cast<int>(delayUs / 1000) - 1000 - 1);
  EXPECT_TRUE(received().empty());
  advanceMs(1);
  got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, phaseName(1));
  EXPECT_EQ(got[0].body.at(0), 1);
  EXPECT_EQ(got[1].body.at(0), svr::secIpcClosed);
  EXPECT_TRUE(phases->live().empty());
}

TEST_F(SecIpcPhasesTest, AnAbortEndsAHeldPhaseAtOnce)
{
  Bytes wrong{svrtest::plainType};
  Bytes creds = svrtest::credentials("mallory", "guess");
  wrong.insert(wrong.end(), creds.begin(), creds.end());
  start(phaseName(1));
  relay(phaseName(1), {});
  received();
  relay(phaseName(1), wrong);
  send(phaseName(1), {1});
  coprocess->readMessage();
  advanceMs(static_cast<int>(delayUs / 1000));
  EXPECT_TRUE(received().empty());
}

TEST_F(SecIpcPhasesTest, MessagesThatCameDuringAHoldAreAnsweredInTurnAfterIt)
{
  // An RFB 5 login whose method lets the client try again after a refusal.
  const std::string name = "mallory";
  startRequest(name, svrtest::secIpcRequest(name, 5, 0, {}, {fixedKeySuite}, {1}));
  testsupport::V5Client client;
  EXPECT_TRUE(exchange(name, {}).forClient.empty());
  client.receive(exchange(name, client.cipherSuites({fixedKeySuite}, false)).forClient);
  client.receive(exchange(name, client.keyShare()).forClient);
  client.receive(exchange(name, client.takeOutput()).forClient);
  ASSERT_EQ(client.received.size(), 1u);
  EXPECT_EQ(client.received[0].type, 6);
  EXPECT_TRUE(exchange(name, client.choose(1)).forClient.empty());

  // A wrong password: its answer waits for PAM's delay, and the X server
  // relays two more messages meanwhile, the second another wrong password.
  relay(name, client.password("mallory", "guess"));
  relay(name, client.choose(1));
  relay(name, client.password("mallory", "guess again"));
  const int delayMs = static_cast<int>(delayUs / 1000);
  advanceMs(delayMs - 1);
  EXPECT_TRUE(received().empty());
  // The first answer offers the method again...
  advanceMs(1);
  std::vector<Message> got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.at(0), 0);
  client.receive(Bytes(got[0].body.begin() + 1, got[0].body.end()));
  ASSERT_EQ(client.received.size(), 2u);
  EXPECT_EQ(client.received[1].type, 6);
  // ...and the two that came meanwhile are answered in turn once the
  // second refusal has waited out its own delay.
  advanceMs(delayMs - 1);
  EXPECT_TRUE(received().empty());
  advanceMs(1);
  got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body.at(0), 0);
  EXPECT_GT(got[0].body.size(), 1u);
  client.receive(Bytes(got[0].body.begin() + 1, got[0].body.end()));
  ASSERT_EQ(client.received.size(), 3u);
  EXPECT_EQ(client.received[2].type, 6);
  EXPECT_EQ(got[1].body, Bytes{0});

  // The phase goes on: the right password completes it.
  EXPECT_TRUE(exchange(name, client.choose(1)).forClient.empty());
  client.receive(exchange(name, client.password("mallory", "pw")).forClient);
  svrtest::Answer done = exchange(name, client.takeOutput());
  ASSERT_TRUE(done.finished);
  EXPECT_EQ(done.outcome, svr::secIpcAccepted);
}

TEST_F(SecIpcPhasesTest, AHeldPhaseKeepsItsPlaceAndMeetsItsDeadlineWhenItGoesOn)
{
  const std::string name = "mallory";
  testsupport::V5Client client;
  heldInTwoPlaces(name, client);
  const int delayMs = static_cast<int>(delayUs / 1000);

  // Held for a wrong password, it keeps its place: of two newcomers the
  // second closes the first. They offer what the login was offered, since
  // every request sets the offers of all phases.
  EXPECT_EQ(phases->heldCount(), 1u);
  for (int i = 1; i <= 2; i++) {
    startRequest(phaseName(i),
                 svrtest::secIpcRequest(phaseName(i), 5, 0, {}, {fixedKeySuite}, {1}));
    EXPECT_FALSE(exchange(phaseName(i), {}).finished);
  }
  EXPECT_EQ(phases->live().size(), 1u);
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(1), {})).reason, crowded);
  advanceMs(delayMs);
  std::vector<Message> got = received();
  ASSERT_EQ(got.size(), 1u);
  client.receive(Bytes(got[0].body.begin() + 1, got[0].body.end()));
  EXPECT_EQ(phases->live().size(), 2u);
  EXPECT_EQ(phases->heldCount(), 0u);

  // Held again a second before its deadline, it goes on past it: the
  // answer it owed leaves, and the close answers the next message.
  advanceMs(svr::secIpcPhaseMs - delayMs - 1000);
  EXPECT_TRUE(exchange(name, client.choose(1)).forClient.empty());
  relay(name, client.password("mallory", "guess again"));
  advanceMs(delayMs);
  got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.at(0), 0);
  EXPECT_EQ(svrtest::closedOf(exchange(name, client.choose(1))).reason, timedOut);
}

TEST_F(SecIpcPhasesTest, BytesThatAHeldPhaseTakesCount)
{
  const std::string name = "mallory";
  testsupport::V5Client client;
  heldInTwoPlaces(name, client);
  // Bytes that come while the answer is held are kept for the turn of
  // their message, and counted; past the pool, with no one else to go, the
  // phase pays itself, and drops them at once: its answer and its close
  // leave when its delay is over.
  relay(name, Bytes(12 * 1024, 0x5a));
  EXPECT_GE(phases->heldBytes(), 12 * 1024);
  relay(name, Bytes(40 * 1024, 0x5a));
  EXPECT_LE(phases->heldBytes(), svr::secIpcPhaseFloorBytes);
  EXPECT_TRUE(received().empty());
  expectClosedAfterTheDelay(crowded);
}

TEST_F(SecIpcPhasesTest, HeldPhasesClosedForBytesKeepOnlyTheirAnswersAndCloses)
{
  // Four places and a pool of 20 KiB; four refused logins wait out their
  // delays, and each is sent 60 KiB meanwhile.
  limit({4, 4 * svr::secIpcPhaseFloorBytes + 20 * 1024, svr::secIpcMaxClosed,
         svr::secIpcPhaseMs});
  std::vector<std::unique_ptr<testsupport::V5Client>> clients;
  for (int i = 1; i <= 4; i++) {
    clients.emplace_back(new testsupport::V5Client);
    retryingLogin(phaseName(i), *clients.back());
    relay(phaseName(i), clients.back()->password("mallory", "guess"));
  }
  ASSERT_EQ(phases->heldCount(), 4u);
  for (int i = 1; i <= 4; i++) {
    relay(phaseName(i), Bytes(60 * 1024, 0x5a));
    EXPECT_LE(phases->heldBytes(), phases->limits.maxHeldBytes) << i;
  }
  // Each closed at once and keeps its place until its answer is due, with
  // little more than its name.
  EXPECT_EQ(phases->heldCount(), 4u);
  EXPECT_LE(phases->heldBytes(), 4 * (2048 + svr::secIpcMaxKeptForClient));
  EXPECT_TRUE(received().empty());

  advanceMs(static_cast<int>(delayUs / 1000));
  std::vector<Message> got = received();
  ASSERT_EQ(got.size(), 8u);
  for (size_t i = 0; i < got.size(); i += 2) {
    EXPECT_EQ(got[i].name, got[i + 1].name);
    EXPECT_EQ(got[i].body.at(0), 1);
    svrtest::Answer outcome;
    outcome.hasOutcome = true;
    outcome.outcome = got[i + 1].body.at(0);
    outcome.outcomeBody.assign(got[i + 1].body.begin() + 1, got[i + 1].body.end());
    EXPECT_EQ(svrtest::closedOf(outcome).reason, crowded) << got[i].name;
  }
  EXPECT_EQ(phases->heldCount(), 0u);
  EXPECT_EQ(phases->heldBytes(), 0);
}

// The closed phase holds its place until its answer is due, seconds later;
// what it no longer needs must not wait that long, nor the count of it:
// whether it closes while it waits or the step that held it had closed it
// already.
TEST_F(SecIpcPhasesTest, AHeldPhaseThatHasClosedFreesAllButItsAnswerAndCloseAtOnce)
{
  limit({2, 2 * svr::secIpcPhaseFloorBytes + 20 * 1024, svr::secIpcMaxClosed,
         svr::secIpcPhaseMs});
  // A record near its bound, with something in each of its lists.
  rfb::Connection record(nullptr);
  record.name = "a desktop name";
  record.peerEncs.assign(420, -223);
  record.peerExts = {"an extension", "another extension"};
  const std::set<plat::String> flags = {"a connection flag"};
  struct Row {
    const char* what;
    uint8_t refusal;
    Bytes meanwhile;
    const char* reason;
  };
  const Row rows[] = {
      {"closed for bytes while held", refusalLetsRetry, Bytes(40 * 1024, 0x5a), crowded},
      {"closed by the step that held it", refusalEndsPhase, {}, refused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    refusingTypesGone = 0;
    refusedSessionsGone = 0;
    const std::string name = "mallory";
    startRequest(name, svrtest::secIpcRequest(name, record, 3, 8, {refusingType}, flags));
    ASSERT_EQ(phases->live().size(), 1u);
    svr::SecIpcSConn* phase = phases->live().front();
    ASSERT_FALSE(phase->peerExts.empty());
    ASSERT_FALSE(phase->connFlags.empty());
    EXPECT_FALSE(exchange(name, {}).finished);
    relay(name, {refusingType, row.refusal});
    ASSERT_EQ(phases->heldCount(), 1u);
    if (!row.meanwhile.empty()) {
      ASSERT_EQ(refusingTypesGone + refusedSessionsGone, 0);
      ASSERT_GE(phases->heldBytes(), 420 * 4 + refusalBytes);
      // More than the pool holds while the answer waits: the phase closes.
      relay(name, row.meanwhile);
    }
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(phases->heldCount(), 1u);
    EXPECT_EQ(refusingTypesGone, 1);
    EXPECT_EQ(refusedSessionsGone, 1);
    // Its record is counted no more, so nothing of it may stay.
    EXPECT_EQ(phase->name.get(), nullptr);
    EXPECT_EQ(phase->peerEncs.capacity(), 0u);
    EXPECT_TRUE(phase->peerExts.empty());
    EXPECT_TRUE(phase->connFlags.empty());
    EXPECT_LE(phases->heldBytes(), svr::secIpcInBufferBytes + svr::secIpcMaxKeptForClient);

    expectClosedAfterTheDelay(row.reason);
  }
}

TEST(PamFailDelayTest, OnlyAFailureRecordsItsDelayAndTheLongestWins)
{
  svr::PamFailDelay::hook(7, 500, nullptr);
  svr::PamFailDelay outer;
  EXPECT_EQ(svr::PamFailDelay::current(), &outer);
  svr::PamFailDelay::hook(0, 900000, nullptr);
  EXPECT_EQ(outer.delayUs(), 0u);
  svr::PamFailDelay::hook(7, 300000, nullptr);
  svr::PamFailDelay::hook(7, 200000, nullptr);
  EXPECT_EQ(outer.delayUs(), 300000u);
  {
    svr::PamFailDelay inner;
    svr::PamFailDelay::hook(7, 900000, nullptr);
    EXPECT_EQ(inner.delayUs(), 900000u);
  }
  EXPECT_EQ(svr::PamFailDelay::current(), &outer);
  EXPECT_EQ(outer.delayUs(), 300000u);
}
