// The coprocess's loop with its security phases and a password check, on
// a thread of their own, against an X server that does what the real one
// does: after each message it waits for its answer with the one name it
// expects, and takes no message in its place (none of its readers takes
// messages unasked), so that a message that the coprocess sent on its own
// would fail that wait. The phases are closed for idling, closed to make
// room, refused, and held for PAM's failure delay, with checks in between;
// the clock runs as the machine's plus jumps that the test makes.

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/os/AppInfo.h"
#include "lib1/plat/Time.h"
#include "lib1/rdr/Exception.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/svr/SSession.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SecIpcPhases.h"
#include "libs/svr/SecIpcSConn.h"
#include "libs/svr/UpcPamIpc.h"
#include "libs/svr/UserPasswdCheck.h"
#include "libs/svr/unix/PamFailDelay.h"
#include "libs/svr/unix/RootCoprocessUpc.h"
#include "rido/CoprocessLoop.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"
#include "tests/libs/svr/support/Ra2Client.h"
#include "tests/libs/svr/support/SecPhaseRelay.h"
#include "tests/rido/support/CoprocessChannel.h"

namespace {

using svrtest::Answer;
using svrtest::Bytes;

std::atomic<plat::Time> jumps{0};

plat::Time jumpingClock(plat::Time, bool* jumped)
{
  if (jumped)
    *jumped = false;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return plat::Time(ts.tv_sec) * plat::ticksPerSecond +
         plat::Time(ts.tv_nsec) * plat::ticksPerSecond / 1000000000 + jumps.load();
}

// PAM's failure delay after a refused password: short, since the X server
// sits through it.
const unsigned delayUs = 300000;

class Check : public svr::UserPasswdCheck {
public:
  bool check(char*&, const char* password) override { return std::strcmp(password, "pw") == 0; }
};

// The coprocess's part: what the security service and the check readers
// do for these messages, on three phases at most.
class Coprocess : public io::MsgIpc::Reader {
public:
  explicit Coprocess(int fd) : channel(nullptr, "RootCoprocess", true, true)
  {
    channel.accept(new io::FdIo(fd, true, false, -1, -1, true));
    ipc = &channel;
    thread = std::thread([this] { run(); });
  }
  ~Coprocess() override { thread.join(); }

  bool readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc*) override
  {
    phases->admit(new svr::SecIpcSConn(ipc, in, &types, &ciphers, &auths, phases));
    return true;
  }

  void run()
  {
    CoprocessLoop loop(&channel);
    svr::SecIpcLimits limits;
    limits.maxLive = 3;
    svr::SecIpcPhases ownPhases(limits);
    phases = &ownPhases;
    Check check;
    svr::RootCoprocessUpc upc(&channel, "UpcPam", &check, false);
    channel.registerReader(svr::secIpcMsg, this);
    try {
      for (;;)
        loop.step();
    } catch (rdr::EndOfStream&) {
    } catch (plat::Exception& e) {
      ADD_FAILURE() << e.text;
    }
    while (!ownPhases.live().empty())
      delete ownPhases.live().front();
  }

  io::MsgIpc channel;
  svrtest::DelayingVerifier verifier{delayUs};
  rfbsec::SSecTypeFactoryMgr types;
  rfbsec::SCipherFactoryMgr ciphers;
  rfbsec::SAuthFactoryMgr auths;
  ra4test::KeyProvider serverKeys{&ra4test::rsaKey(1024)};
  rfbsec::SSecTypeRA2Factory ra2{&types, &verifier, &serverKeys, nullptr};
  svrtest::PlainSecTypeFactory plain{&types, &verifier};
  svr::SecIpcPhases* phases = nullptr;
  std::thread thread;
};

// The RA2 type that returns to plain streams after the login.
const int ra2Type = 6;
const char* const crowded = "Too many connections in their security phase";
const char* const timedOut = "Security phase timed out";

class SynchronousCore : public testing::Test {
protected:
  void SetUp() override
  {
    plat::monotonicClockHook = jumpingClock;
    // The check's request names the application's PAM service.
    os::AppInfo::setApp("rdvtest");
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    core.reset(new io::MsgIpc(nullptr, "root", true));
    core->accept(new io::FdIo(sv[0], true, false, -1, -1, true));
    coprocess.reset(new Coprocess(sv[1]));
    upc.reset(new svr::UpcPamIpc(core.get()));
  }

  void TearDown() override
  {
    upc.reset();
    // The coprocess's loop ends with the channel.
    core.reset();
    coprocess.reset();
    plat::monotonicClockHook = nullptr;
    jumps = 0;
  }

  // A password check, as the X server makes it between phases.
  void check()
  {
    char* user = plat::strDup("alice");
    EXPECT_TRUE(upc->check(user, "pw"));
    delete[] user;
  }

  Answer relay(const std::string& name, const Bytes& client)
  {
    return ridotest::relayPhase(core.get(), name, client);
  }

  // A client's "SecIpc" and the relay message that fetches its offer.
  Answer begin(const std::string& name, const rfb::U16List& types)
  {
    ridotest::send(core.get(), svr::secIpcMsg, svrtest::secIpcRequest(name, 3, 8, types));
    return relay(name, {});
  }

  // An RA2 login up to its password step.
  std::unique_ptr<svrtest::Ra2Client> keyedLogin(const std::string& name)
  {
    EXPECT_EQ(begin(name, {ra2Type}).forClient, (Bytes{1, ra2Type}));
    std::unique_ptr<svrtest::Ra2Client> client(new svrtest::Ra2Client(ra2Type, &clientKeys));
    Answer a = client->exchangeKeys(relayFor(name, true));
    EXPECT_TRUE(a.answered && !a.finished) << name;
    return client;
  }

  // Relays a client's bytes, the first time after its choice of type.
  svrtest::Relay relayFor(const std::string& name, bool choosing = false)
  {
    return svrtest::afterTypeChoice(
        ra2Type, [this, name](const Bytes& b) { return relay(name, b); }, choosing);
  }

  std::unique_ptr<io::MsgIpc> core;
  std::unique_ptr<Coprocess> coprocess;
  std::unique_ptr<svr::UpcPamIpc> upc;
  ra4test::KeyProvider clientKeys{&ra4test::rsaKey(768)};
};

std::string flood(int i)
{
  return "SecIpcReply-flood-" + std::to_string(i);
}

}  // namespace

TEST_F(SynchronousCore, EveryWaitGetsItsAnswerAndNoOtherMessage)
{
  std::unique_ptr<svrtest::Ra2Client> alice = keyedLogin("SecIpcReply-alice");
  std::unique_ptr<svrtest::Ra2Client> bob = keyedLogin("SecIpcReply-bob");
  check();
  ASSERT_FALSE(HasFailure());

  // Clients that only send their version: each one closes the one before
  // it, untold, and the logins stay.
  for (int i = 1; i <= 5; i++) {
    EXPECT_FALSE(begin(flood(i), {svrtest::plainType}).finished) << i;
    check();
  }
  std::unique_ptr<svrtest::Ra2Client> carol = keyedLogin("SecIpcReply-carol");
  // Now every phase has its keys: a newcomer's first answer is its close.
  Answer late = begin("SecIpcReply-late", {svrtest::plainType});
  EXPECT_TRUE(late.finished);
  EXPECT_EQ(svrtest::closedOf(late).reason, crowded);
  check();
  // A closed phase's next message gets the close; an aborted one nothing.
  EXPECT_EQ(svrtest::closedOf(relay(flood(1), {svrtest::plainType})).reason, crowded);
  ridotest::send(core.get(), flood(2).c_str(), {1});
  check();

  // A refused login: the X server waits out PAM's delay for its answer.
  plat::Time sent = plat::timeMonotonic();
  Answer refused = carol->sendCredentials(relayFor("SecIpcReply-carol"), "carol", "guess");
  EXPECT_GE(plat::timeMonotonic() - sent, plat::Time(delayUs / 1000) * plat::ticksPerMs);
  EXPECT_TRUE(refused.finished);
  EXPECT_EQ(refused.outcome, svr::secIpcClosed);
  check();
  Answer done = bob->sendCredentials(relayFor("SecIpcReply-bob"), "bob", "pw");
  EXPECT_EQ(done.outcome, svr::secIpcAccepted);

  // Two minutes after their start: the phases still under way close,
  // untold, while the X server checks a password.
  EXPECT_FALSE(begin(flood(6), {svrtest::plainType}).finished);
  jumps += 121 * plat::ticksPerSecond;
  check();
  check();
  EXPECT_EQ(svrtest::closedOf(alice->sendCredentials(relayFor("SecIpcReply-alice"), "alice", "pw"))
                .reason,
            timedOut);
  EXPECT_EQ(svrtest::closedOf(relay(flood(6), {})).reason, timedOut);
  for (int i = 3; i <= 5; i++)
    EXPECT_EQ(svrtest::closedOf(relay(flood(i), {})).reason, crowded) << i;
  check();
}
