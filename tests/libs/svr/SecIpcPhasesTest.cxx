// The security phases of one channel under clients that never finish:
// parked phases beyond the cap, phases that go silent, and a refused login
// whose answer waits out PAM's failure delay while another phase completes.
// The coprocess's end serves "SecIpc" as the security service does, on a
// clock that the test moves.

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
#include "libs/rfb/SSecType.h"
#include "libs/rfbsec/SSecTypeFactory.h"
#include "libs/svr/SSession.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SecIpcSConn.h"
#include "libs/svr/unix/PamFailDelay.h"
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

// Accepts "pw"; any other password is refused after asking, as PAM does,
// for a failure delay of 2 s.
const unsigned delayUs = 2000000;

class DelayingVerifier : public rfbsec::UserPasswdVerifier {
public:
  bool usernameRequired(rfb::SConnection*) override { return true; }
  bool passwordRequired(rfb::SConnection*) override { return true; }
  rfb::SSession* verify(rfb::SConnection*, const char* user, const char* password) override
  {
    if (std::strcmp(password, "pw") != 0) {
      svr::PamFailDelay::hook(7, delayUs, nullptr);
      return nullptr;
    }
    svr::SSession* session = new svr::SSession();
    session->name = plat::strDup(user);
    session->permissions = svr::Permissions("d");
    return session;
  }
};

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
    phases.reset(new svr::SecIpcPhases(svr::secIpcMaxPhases, svr::secIpcIdleMs));
    plain.reset(new svrtest::PlainSecTypeFactory(&secTypes, &verifier));
    parking.reset(new ParkingFactory(&secTypes));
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
      test->phases->makeRoom();
      new svr::SecIpcSConn(ch, in, &test->secTypes, &test->ciphers, &test->auths,
                           test->phases.get());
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

  // A new phase of an RFB 3.8 client offered both test types; the offer is
  // answered to the first relay message.
  void start(const std::string& name)
  {
    collectors.emplace_back(new Collector(xserver.get(), name, &messages));
    send(svr::secIpcMsg, svrtest::secIpcRequest(name, 3, 8, {parkingType, svrtest::plainType}));
    coprocess->readMessage();
  }

  void relay(const std::string& name, const Bytes& client)
  {
    Bytes body{0};
    body.insert(body.end(), client.begin(), client.end());
    send(name, body);
    coprocess->readMessage();
  }

  void advanceMs(int ms)
  {
    fakeNow += plat::Time(ms) * plat::ticksPerMs;
    timers->processTimers();
  }

  std::unique_ptr<plat::TimerManager> timers;
  std::unique_ptr<svr::SecIpcPhases> phases;
  DelayingVerifier verifier;
  rfbsec::SSecTypeFactoryMgr secTypes;
  rfbsec::SCipherFactoryMgr ciphers;
  rfbsec::SAuthFactoryMgr auths;
  std::unique_ptr<svrtest::PlainSecTypeFactory> plain;
  std::unique_ptr<ParkingFactory> parking;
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

// The answer and the close that end a phase the coprocess ended itself.
void expectClosed(const std::vector<Message>& got, const std::string& name, const char* reason)
{
  ASSERT_EQ(got.size(), 2u) << name;
  EXPECT_EQ(got[0].name, name);
  EXPECT_EQ(got[1].name, name);
  // Finished: a client in the middle of its security type is not told
  // (nothing it reads now could say so); the X server drops it.
  ASSERT_FALSE(got[0].body.empty());
  EXPECT_EQ(got[0].body[0], 1);
  svrtest::Answer a;
  a.hasOutcome = true;
  a.outcome = got[1].body.at(0);
  a.outcomeBody.assign(got[1].body.begin() + 1, got[1].body.end());
  svrtest::Closed closed = svrtest::closedOf(a);
  EXPECT_EQ(closed.reason, reason);
  EXPECT_EQ(closed.type, "ConnFailed");
  EXPECT_EQ(closed.flags, 13);
}

const char* const crowded = "Too many connections in their security phase";
const char* const timedOut = "Security phase timed out";

}  // namespace

TEST_F(SecIpcPhasesTest, ParkedPhasesMakeRoomForANewOneAndStayWithinTheirBound)
{
  // As many parked phases as the cap allows, each holding as many client
  // bytes as one phase may, one second apart.
  const int cap = svr::secIpcMaxPhases;
  Bytes parked(static_cast<size_t>(svr::secIpcMaxPending), 0x5a);
  parked[0] = parkingType;
  for (int i = 1; i <= cap; i++) {
    start(phaseName(i));
    relay(phaseName(i), parked);
    advanceMs(1000);
  }
  std::vector<Message> got = received();
  ASSERT_EQ(got.size(), static_cast<size_t>(cap));
  for (const Message& m : got)
    EXPECT_EQ(m.body.at(0), 0) << m.name;
  ASSERT_EQ(phases->live().size(), static_cast<size_t>(cap));

  // Each phase's memory for its client is what one security message needs
  // (the pipe's buffers come whole), and all of them together the cap's
  // worth of it.
  const int bufSize = 2048;
  const long perPhase = ((svr::secIpcMaxPending + bufSize - 1) / bufSize + 1) * bufSize;
  long total = 0;
  for (svr::SecIpcSConn* phase : phases->live()) {
    EXPECT_GE(phase->clientIn.length() - phase->clientIn.pos(), svr::secIpcMaxPending - 1);
    EXPECT_LE(phase->clientIn.allocatedBytes(), perPhase);
    EXPECT_LE(phase->clientOut.allocatedBytes(), svr::secIpcMaxPending);
    total += phase->clientIn.allocatedBytes() + phase->clientOut.allocatedBytes();
  }
  EXPECT_LE(total, cap * (perPhase + svr::secIpcMaxPending));

  // More than a phase holds ends that phase.
  relay(phaseName(cap), Bytes(2 * bufSize, 0x5a));
  got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].body.at(0), svr::secIpcClosed);

  // The second phase has had client bytes again: the third is now the one
  // idle longest, after the first, and makes room for the next request.
  relay(phaseName(2), {0x5a});
  EXPECT_EQ(received().size(), 1u);
  start(phaseName(cap + 1));
  EXPECT_TRUE(received().empty());
  start(phaseName(cap + 2));
  got = received();
  ASSERT_EQ(got.size(), 2u);
  expectClosed(got, phaseName(1), crowded);
  start(phaseName(cap + 3));
  expectClosed(received(), phaseName(3), crowded);
  EXPECT_EQ(phases->live().size(), static_cast<size_t>(cap));

  // The new ones are served: a login completes.
  relay(phaseName(cap + 3), {});
  got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, (Bytes{0, 2, parkingType, svrtest::plainType}));
  Bytes login{svrtest::plainType};
  Bytes creds = svrtest::credentials("carol", "pw");
  login.insert(login.end(), creds.begin(), creds.end());
  relay(phaseName(cap + 3), login);
  got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].body.at(0), svr::secIpcAccepted);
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
  EXPECT_TRUE(received().empty());
  advanceMs(1);
  expectClosed(received(), phaseName(1), timedOut);

  // The second has one more minute.
  advanceMs(60 * 1000 - 1);
  EXPECT_TRUE(received().empty());
  advanceMs(1);
  expectClosed(received(), phaseName(2), timedOut);
  EXPECT_TRUE(phases->live().empty());

  // A closed phase has no reader any more.
  relay(phaseName(2), {parkingType});
  EXPECT_TRUE(received().empty());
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
