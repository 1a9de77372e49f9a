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

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib1/plat/Time.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/FramedOutStream.h"
#include "lib1/rdr/InStream.h"
#include "libs/rfb/SAuth.h"
#include "libs/rfb/SSecType.h"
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

svr::SSession* sessionOf(const char* user)
{
  svr::SSession* session = new svr::SSession();
  session->name = plat::strDup(user);
  session->permissions = svr::Permissions("d");
  return session;
}

// The failure delay that a refused password asks for.
const unsigned delayUs = 2000000;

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

  svrtest::Relay relayFor(const std::string& name, bool choosing = false)
  {
    return svrtest::afterTypeChoice(
        ra2Type, [this, name](const Bytes& b) { return exchange(name, b); }, choosing);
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

const char* const crowded = "Too many connections in their security phase";
const char* const timedOut = "Security phase timed out";

}  // namespace

TEST_F(SecIpcPhasesTest, NewcomersCloseWhatHoldsTheMostFirstAndTheCloseAnswersTheNextMessage)
{
  limit({4, svr::secIpcMaxHeldBytes, svr::secIpcMaxClosed, svr::secIpcIdleMs});
  // Four phases, one second apart, holding 9, 3, 0 and 0 client bytes that
  // their type has not consumed.
  const Bytes parked[] = {{parkingType, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {parkingType, 1, 2, 3}, {},
                          {parkingType}};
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

  // The most bytes went first, then, among phases holding as much, the one
  // idle longest; the fourth phase is still served.
  svrtest::Answer a = exchange(phaseName(1), {0x5a});
  EXPECT_TRUE(a.finished);
  EXPECT_TRUE(a.forClient.empty());
  EXPECT_EQ(svrtest::closedOf(a).reason, crowded);
  EXPECT_EQ(svrtest::closedOf(a).type, "ConnFailed");
  EXPECT_EQ(svrtest::closedOf(a).flags, 13);
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(3), {})).reason, crowded);
  a = exchange(phaseName(4), {0x5a});
  EXPECT_TRUE(a.answered && !a.finished);

  // The name is gone after its close; an abort gets no answer and takes
  // the name too.
  EXPECT_FALSE(exchange(phaseName(1), {}).answered);
  send(phaseName(2), {1});
  coprocess->readMessage();
  EXPECT_FALSE(exchange(phaseName(2), {}).answered);
  EXPECT_EQ(phases->closedCount(), 0u);
}

TEST_F(SecIpcPhasesTest, APhaseWithItsKeysIsNeverClosedForANewcomer)
{
  limit({3, svr::secIpcMaxHeldBytes, svr::secIpcMaxClosed, svr::secIpcIdleMs});
  // A login paused at its password step, the user typing.
  std::unique_ptr<svrtest::Ra2Client> alice = keyedLogin("alice");
  ASSERT_FALSE(HasFailure());

  // Ten clients that only send their version: each newcomer closes the
  // one among them idle longest.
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
  // Room for a few phases at their least and one whole largest message.
  const long bound = 5 * 4096 + svr::secIpcMaxPending + 4096;
  limit({100, bound, svr::secIpcMaxClosed, svr::secIpcIdleMs});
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
  limit({100, 40 * 1024, svr::secIpcMaxClosed, svr::secIpcIdleMs});
  std::unique_ptr<svrtest::Ra2Client> alice = keyedLogin("alice");
  std::unique_ptr<svrtest::Ra2Client> bob = keyedLogin("bob");
  ASSERT_FALSE(HasFailure());
  versionOnly(phaseName(1));
  // The start of an EAX message of 65535 bytes, whose rest never comes.
  Bytes eax(40 * 1024, 0x5a);
  eax[0] = 0xff;
  eax[1] = 0xff;
  svrtest::Answer a = exchange("alice", eax);
  ASSERT_TRUE(a.finished);
  EXPECT_EQ(svrtest::closedOf(a).reason, crowded);
  // The phase without keys went first; the other login stays.
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(1), {})).reason, crowded);
  ASSERT_EQ(phases->live().size(), 1u);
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
  // The bounds were reached and held: no phase holds more than one whole
  // message takes.
  EXPECT_GT(most, svr::secIpcMaxHeldBytes - perPhase);
  EXPECT_GT(paid, 0);
  long total = 0;
  for (svr::SecIpcSConn* phase : phases->live()) {
    EXPECT_LE(phase->clientIn.allocatedBytes() + phase->clientOut.allocatedBytes(), perPhase);
    total += phase->clientIn.allocatedBytes() + phase->clientOut.allocatedBytes();
  }
  EXPECT_EQ(total, phases->heldBytes());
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
  limit({1, svr::secIpcMaxHeldBytes, 2, svr::secIpcIdleMs});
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

TEST_F(SecIpcPhasesTest, PhasesWithoutClientBytesForTwoMinutesAreClosed)
{
  start(phaseName(1));
  relay(phaseName(1), {parkingType, 1, 2, 3});
  advanceMs(60 * 1000);
  start(phaseName(2));
  relay(phaseName(2), {parkingType});
  // Messages without client bytes do not keep a phase alive.
  advanceMs(30 * 1000);
  relay(phaseName(1), {});
  EXPECT_EQ(received().size(), 3u);

  advanceMs(30 * 1000 - 1);
  EXPECT_EQ(phases->live().size(), 2u);
  // Closed, and the X server is told when it next relays.
  advanceMs(1);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(phases->live().size(), 1u);
  EXPECT_EQ(svrtest::closedOf(exchange(phaseName(1), {4, 5})).reason, timedOut);

  // The second has one more minute; a login with its keys times out too.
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
  // The held phase neither counts against the cap nor times out.
  EXPECT_EQ(phases->live().size(), 1u);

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
