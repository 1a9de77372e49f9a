// The security phase through the real coprocess as the X server relays it:
// an RA2 client logging in as a real account, checked by PAM, behind the
// desktop owner's failure blacklist; a wrong password refused; the
// coprocess serving the next client after each; and a server key that the
// coprocess could not save.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib1/plat/MBuf.h"
#include "lib1/plat/Time.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SecIpcPhases.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"
#include "tests/libs/svr/support/Ra2Client.h"
#include "tests/libs/svr/support/SecPhaseRelay.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/rido/support/CoprocessChannel.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"

using ridotest::Bytes;
using ridotest::CoprocessChannel;

namespace {

Bytes ask(CoprocessChannel& c, const char* name, const char* reply)
{
  ridotest::Collector replies(c.channel.get(), reply);
  ridotest::send(c.channel.get(), name, {});
  c.channel->readMessage(reply);
  return replies.bodies.at(0);
}

Bytes u32(uint32_t v)
{
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

const char* const refused = "Either the username was not recognised, or the password was incorrect";

}  // namespace

class SecurityServiceSystem : public testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "the coprocess runs only as root, and the test adds an account";
    account.reset(new testsupport::TestAccount("rdsec", "Bl4ck-Tea-" + std::to_string(getpid())));
  }

  // One RA2 login of the account relayed through the coprocess: the offer,
  // then the exchange to its outcome. The client stays for what it is told.
  svrtest::Answer login(CoprocessChannel& c, const std::string& replyName, int type,
                        const std::string& password, std::unique_ptr<svrtest::Ra2Client>& client)
  {
    ridotest::send(c.channel.get(), svr::secIpcMsg,
                   svrtest::secIpcRequest(replyName, 3, 8, {5, 13, 133, 6, 130}));
    svrtest::Answer offer = ridotest::relayPhase(c, replyName, {});
    // Only the types whose state the X server can take over.
    EXPECT_EQ(offer.forClient, (Bytes{4, 13, 133, 6, 130}));

    client.reset(new svrtest::Ra2Client(type, &clientKeys));
    bool first = true;
    return client->login(
        [&](const Bytes& bytes) {
          Bytes out = bytes;
          if (first)
            out.insert(out.begin(), static_cast<uint8_t>(type));
          first = false;
          return ridotest::relayPhase(c, replyName, out);
        },
        account->name, password);
  }

  // The desktop owner's failure count, in the coprocess's own run
  // directory.
  off_t failureCount(CoprocessChannel& c)
  {
    // Resolved here: /var/run may be a link, which /proc would resolve in
    // this process's view.
    char* run = realpath("/var/run", nullptr);
    EXPECT_NE(run, nullptr);
    if (!run)
      return -1;
    std::string failures = c.seen(std::string(run) + "/roridivez-auth/4242");
    std::free(run);
    struct stat st;
    EXPECT_EQ(0, stat(failures.c_str(), &st)) << failures;
    return st.st_size;
  }

  std::unique_ptr<testsupport::TestAccount> account;
  ra4test::KeyProvider clientKeys{&ra4test::rsaKey(768)};
};

TEST_F(SecurityServiceSystem, RA2LoginsThroughTheCoprocessAndPam)
{
  CoprocessChannel c(ridotest::launcherCopy(), true);
  ASSERT_EQ(ask(c, svr::generatePrivateKeyMsg, svr::generatePrivateKeyReplyMsg), Bytes{1});
  Bytes key = ask(c, svr::getPublicKeyMsg, svr::getPublicKeyReplyMsg);
  ASSERT_NE(key, (Bytes{0xff, 0xff, 0xff, 0xff}));

  struct Case {
    int type;
    bool rightPassword;
  } cases[] = {{13, true}, {13, false}, {130, true}, {133, false}, {6, true}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << (k.rightPassword ? "" : ", wrong"));
    std::string replyName = "SecIpcReply-" + std::to_string(++n);
    std::unique_ptr<svrtest::Ra2Client> client;
    svrtest::Answer done =
        login(c, replyName, k.type,
              k.rightPassword ? account->password : "not-" + account->password, client);
    ASSERT_TRUE(done.finished);
    if (k.rightPassword) {
      ASSERT_EQ(done.outcome, svr::secIpcAccepted) << svrtest::closedOf(done).reason;
      EXPECT_EQ(done.outcomeBody.at(0), account->name.size());
      EXPECT_EQ(std::string(done.outcomeBody.begin() + 1,
                            done.outcomeBody.begin() + 1 + static_cast<long>(account->name.size())),
                account->name);
      EXPECT_TRUE(done.forClient.empty());
      continue;
    }
    ASSERT_EQ(done.outcome, svr::secIpcClosed);
    svrtest::Closed closed = svrtest::closedOf(done);
    EXPECT_EQ(closed.reason, refused);
    EXPECT_EQ(closed.type, "AuthFailure");
    EXPECT_EQ(closed.flags, 13);
    // The client hears of it under its renewed keys: SecurityResult failed
    // and the reason.
    client->give(done.forClient);
    Bytes told = client->received();
    Bytes expected = u32(1);
    Bytes reason = u32(static_cast<uint32_t>(std::string(refused).size()));
    expected.insert(expected.end(), reason.begin(), reason.end());
    expected.insert(expected.end(), refused, refused + std::string(refused).size());
    EXPECT_EQ(told, expected);
  }

  // Two wrong passwords counted against the desktop owner.
  EXPECT_EQ(failureCount(c), 2);
  EXPECT_EQ(ask(c, svr::getPublicKeyMsg, svr::getPublicKeyReplyMsg), key);
  EXPECT_EQ(0, c.end());
  EXPECT_EQ("", c.run->stderrText);
}

TEST_F(SecurityServiceSystem, ALoginAtItsPasswordOutlivesAFloodBeyondTheCap)
{
  CoprocessChannel c(ridotest::builtLauncher(), true);
  ASSERT_EQ(ask(c, svr::generatePrivateKeyMsg, svr::generatePrivateKeyReplyMsg), Bytes{1});
  // The login's key exchange, up to the password step.
  const int type = 13;
  const std::string name = "SecIpcReply-login";
  ridotest::send(c.channel.get(), svr::secIpcMsg, svrtest::secIpcRequest(name, 3, 8, {type}));
  ASSERT_EQ(ridotest::relayPhase(c, name, {}).forClient, (Bytes{1, type}));
  svrtest::Ra2Client client(type, &clientKeys);
  bool first = true;
  svrtest::Relay relay = [&](const Bytes& bytes) {
    Bytes b = bytes;
    if (first)
      b.insert(b.begin(), static_cast<uint8_t>(type));
    first = false;
    return ridotest::relayPhase(c, name, b);
  };
  ASSERT_FALSE(client.exchangeKeys(relay).finished);

  // More clients that only send their version than the coprocess keeps:
  // the oldest of them make room for the newer ones, untold.
  auto flood = [](int i) { return "SecIpcReply-" + std::to_string(i); };
  const int clients = svr::secIpcMaxPhases + 100;
  for (int i = 1; i <= clients; i++) {
    ridotest::send(c.channel.get(), svr::secIpcMsg, svrtest::secIpcRequest(flood(i), 3, 8, {type}));
    ASSERT_FALSE(ridotest::relayPhase(c, flood(i), {}).finished) << i;
  }

  svrtest::Answer done = client.sendCredentials(relay, account->name, account->password);
  ASSERT_TRUE(done.finished);
  EXPECT_EQ(done.outcome, svr::secIpcAccepted) << svrtest::closedOf(done).reason;
  // Each of the oldest is told with its next message; the others go on.
  const int closed = clients - (svr::secIpcMaxPhases - 1);
  for (int i = 1; i <= closed + 1; i++) {
    svrtest::Answer a = ridotest::relayPhase(c, flood(i), {});
    EXPECT_EQ(a.finished, i <= closed) << i;
    if (a.finished) {
      EXPECT_EQ(svrtest::closedOf(a).reason, "Too many connections in their security phase") << i;
    }
  }
  EXPECT_EQ(0, c.end());
  EXPECT_EQ(std::string::npos, c.run->stderrText.find("LeakSanitizer")) << c.run->stderrText;
}

TEST_F(SecurityServiceSystem, TenFailuresBlacklistTheRightPasswordToo)
{
  // Eleven logins in a row: the password is checked by a PAM service without
  // the delay after a failure, named by the parameter file of a copy of the
  // launcher.
  testsupport::TempDir install("rido-lockout");
  std::string launcher = install.file("Rido");
  ridotest::installFile(ridotest::builtLauncher(), launcher, 0, 0, 0755);
  svrtest::PamService pam("lockout", ridotest::pamUnixWithoutDelay);
  ridotest::writeCoprocessParameters(launcher, "PamApplicationName=" + pam.name + "\n");
  CoprocessChannel c(launcher, true, 2 * testsupport::childSeconds);
  ASSERT_EQ(ask(c, svr::generatePrivateKeyMsg, svr::generatePrivateKeyReplyMsg), Bytes{1});
  std::unique_ptr<svrtest::Ra2Client> client;
  for (int n = 1; n <= 10; n++) {
    SCOPED_TRACE(testing::Message() << "attempt " << n);
    svrtest::Answer done =
        login(c, "SecIpcReply-" + std::to_string(n), 13, "not-" + account->password, client);
    ASSERT_TRUE(done.finished);
    ASSERT_EQ(done.outcome, svr::secIpcClosed);
    EXPECT_EQ(svrtest::closedOf(done).reason, refused);
  }
  EXPECT_EQ(failureCount(c), 10);

  // Refused before PAM is asked, so the refusal is not counted again; the
  // client is told why.
  svrtest::Answer done = login(c, "SecIpcReply-11", 13, account->password, client);
  ASSERT_TRUE(done.finished);
  ASSERT_EQ(done.outcome, svr::secIpcClosed);
  svrtest::Closed closed = svrtest::closedOf(done);
  EXPECT_EQ(closed.reason, "Too many security failures");
  EXPECT_EQ(closed.type, "AuthFailure");
  EXPECT_EQ(closed.flags, 13);
  client->give(done.forClient);
  Bytes told = client->received();
  ASSERT_GE(told.size(), 4u);
  EXPECT_EQ(Bytes(told.begin(), told.begin() + 4), u32(1));
  EXPECT_EQ(failureCount(c), 10);

  // The coprocess serves on.
  EXPECT_NE(ask(c, svr::getPublicKeyMsg, svr::getPublicKeyReplyMsg),
            (Bytes{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(0, c.end());
  EXPECT_EQ("", c.run->stderrText);
}

// A new key that its full file system cannot take: announced, then served
// from memory for the rest of the coprocess's run, to the X server and to
// RA2 clients, and the failure logged. The file system is left as it was,
// and the next coprocess finds no key.
TEST_F(SecurityServiceSystem, KeyThatCannotBeSavedServesTheWholeRun)
{
  testsupport::TempDir tmp;
  std::string dir = tmp.file("keys");
  ridotest::LauncherWithParameters launcher("RsaPrivateKeyFile=" + dir + "/key\n");
  const Bytes noKey = {0xff, 0xff, 0xff, 0xff};
  EXPECT_IN_CHILD([&] {
    ASSERT_TRUE(testsupport::enterPrivateMountNamespace());
    // One page, taken up before the key comes.
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(0, mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k,mode=0700"))
        << std::strerror(errno);
    testsupport::writeFile(dir + "/filler", std::string(4096, 'x'));
    {
      CoprocessChannel c(launcher.copy.path, true);
      ASSERT_EQ(ask(c, svr::generatePrivateKeyMsg, svr::generatePrivateKeyReplyMsg), Bytes{1});
      Bytes key = ask(c, svr::getPublicKeyMsg, svr::getPublicKeyReplyMsg);
      ASSERT_GE(key.size(), 4u);
      EXPECT_EQ(Bytes(key.begin(), key.begin() + 4), u32(2048));
      EXPECT_EQ(ask(c, svr::generatePrivateKeyMsg, svr::generatePrivateKeyReplyMsg), Bytes{0});

      std::unique_ptr<svrtest::Ra2Client> client;
      svrtest::Answer done = login(c, "SecIpcReply-1", 13, account->password, client);
      ASSERT_TRUE(done.finished);
      EXPECT_EQ(done.outcome, svr::secIpcAccepted) << svrtest::closedOf(done).reason;
      rdr::MemOutStream seen;
      client->ra2->remotePublicKey.writePublic(&seen, false);
      EXPECT_EQ(Bytes(seen.data(), seen.data() + seen.length()), key);
      EXPECT_EQ(ask(c, svr::getPublicKeyMsg, svr::getPublicKeyReplyMsg), key);

      EXPECT_EQ(0, c.end());
      EXPECT_NE(std::string::npos,
                c.run->stderrText.find(
                    "Error storing private key: write: No space left on device (28)"))
          << c.run->stderrText;
    }
    EXPECT_FALSE(testsupport::exists(dir + "/key"));
    EXPECT_EQ(0, testsupport::shell("test \"$(ls -A " + dir + ")\" = filler"));

    CoprocessChannel next(launcher.copy.path, true);
    EXPECT_EQ(ask(next, svr::getPublicKeyMsg, svr::getPublicKeyReplyMsg), noKey);
    EXPECT_EQ(0, next.end());
  });
}

namespace {

// The bodies that came under one reply name, and how many were taken.
struct PhaseMessages {
  PhaseMessages(CoprocessChannel& c, const std::string& name)
    : c(c), name(name), collector(c.channel.get(), name.c_str())
  {
  }
  // Waits for the next body; other phases' messages are kept meanwhile.
  Bytes next()
  {
    while (collector.bodies.size() <= taken)
      c.channel->readMessage();
    return collector.bodies[taken++];
  }
  bool arrived() const { return collector.bodies.size() > taken; }
  svrtest::Answer relay(const Bytes& client)
  {
    // Built at full size: GCC 12 at -O2 takes an insert into a one-byte
    // vector for an overflow.
    Bytes body(1 + client.size(), 0);
    std::copy(client.begin(), client.end(), body.begin() + 1);
    ridotest::send(c.channel.get(), name.c_str(), body);
    return answer();
  }
  svrtest::Answer answer()
  {
    Bytes first = next();
    svrtest::Answer a;
    a.answered = true;
    a.finished = first.at(0) != 0;
    a.forClient.assign(first.begin() + 1, first.end());
    if (a.finished) {
      Bytes outcome = next();
      a.hasOutcome = true;
      a.outcome = outcome.at(0);
      a.outcomeBody.assign(outcome.begin() + 1, outcome.end());
    }
    return a;
  }

  CoprocessChannel& c;
  std::string name;
  ridotest::Collector collector;
  size_t taken = 0;
};

}  // namespace

TEST(SecurityServiceDelaySystem, ARefusedLoginWaitsOutPamsDelayWhileAnotherCompletes)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "the coprocess runs only as root";
  // The coprocess's PAM service: a delay of 10 s after a failure, which
  // PAM varies by up to half either way, and the test module's password.
  // The other login must finish inside the delay even on a loaded machine,
  // so the delay is long beside it.
  testsupport::TempDir pamDir;
  {
    std::ofstream service(pamDir.file("roridivez"));
    service << "auth optional pam_faildelay.so delay=10000000\n"
            << "auth required " << svrtest::pamModuleCopy() << " password=pw\n"
            << "account required pam_permit.so\n";
  }
  CoprocessChannel c(ridotest::launcherCopy(), true, testsupport::childSeconds,
                     {{pamDir.path, "/etc/pam.d"}});
  ASSERT_EQ(ask(c, svr::generatePrivateKeyMsg, svr::generatePrivateKeyReplyMsg), Bytes{1});
  ra4test::KeyProvider clientKeys{&ra4test::rsaKey(768)};
  const int type = 13;

  // The refused one: its key exchange, then the wrong password, whose
  // answer is not waited for.
  PhaseMessages wrongOne(c, "SecIpcReply-refused");
  ridotest::send(c.channel.get(), svr::secIpcMsg,
                 svrtest::secIpcRequest(wrongOne.name, 3, 8, {type}));
  wrongOne.relay({});
  svrtest::Ra2Client mallory(type, &clientKeys);
  Bytes out{static_cast<uint8_t>(type)};
  for (int i = 0; i < 10; i++) {
    bool done = mallory.ra2->processMsg();
    Bytes more = mallory.take();
    out.insert(out.end(), more.begin(), more.end());
    if (done && out.empty())
      break;
    svrtest::Answer a = wrongOne.relay(out);
    ASSERT_FALSE(a.finished);
    mallory.give(a.forClient);
    out.clear();
  }
  ASSERT_EQ(mallory.received(), Bytes{1});
  mallory.send({7, 'm', 'a', 'l', 'l', 'o', 'r', 'y', 5, 'g', 'u', 'e', 's', 's'});
  Bytes guess{0};
  Bytes sealed = mallory.take();
  guess.insert(guess.end(), sealed.begin(), sealed.end());
  ridotest::send(c.channel.get(), wrongOne.name.c_str(), guess);
  plat::Time sent = plat::timeMonotonic();

  // Another client logs in meanwhile, and a check message is answered.
  PhaseMessages rightOne(c, "SecIpcReply-accepted");
  ridotest::send(c.channel.get(), svr::secIpcMsg,
                 svrtest::secIpcRequest(rightOne.name, 3, 8, {type}));
  rightOne.relay({});
  svrtest::Ra2Client alice(type, &clientKeys);
  bool first = true;
  svrtest::Answer done = alice.login(
      [&](const Bytes& bytes) {
        Bytes b = bytes;
        if (first)
          b.insert(b.begin(), static_cast<uint8_t>(type));
        first = false;
        return rightOne.relay(b);
      },
      "alice", "pw");
  ASSERT_TRUE(done.finished);
  EXPECT_EQ(done.outcome, svr::secIpcAccepted) << svrtest::closedOf(done).reason;
  PhaseMessages publicKey(c, svr::getPublicKeyReplyMsg);
  ridotest::send(c.channel.get(), svr::getPublicKeyMsg, {});
  EXPECT_NE(publicKey.next(), (Bytes{0xff, 0xff, 0xff, 0xff}));
  // The refusal is held back until after the other login and the check.
  EXPECT_FALSE(wrongOne.arrived());

  // The answer to the wrong password comes no earlier than the least delay
  // PAM can ask for. The type renews its keys before it tells the client,
  // so the refusal follows the client's nonce.
  svrtest::Answer held = wrongOne.answer();
  plat::Time waited = plat::timeMonotonic() - sent;
  EXPECT_GE(waited, 5000 * plat::ticksPerMs);
  ASSERT_FALSE(held.finished);
  mallory.give(held.forClient);
  Bytes serverNonce = mallory.received();
  ASSERT_EQ(serverNonce.size(), static_cast<size_t>(mallory.ra2->keyBytes));
  plat::MBuf<unsigned char> nonce(true);
  nonce.resize(mallory.ra2->keyBytes);
  std::memcpy(nonce.data, serverNonce.data(), serverNonce.size());
  mallory.ra2->generateNonce();
  mallory.send(Bytes(mallory.ra2->localNonce.data,
                     mallory.ra2->localNonce.data + mallory.ra2->keyBytes));
  mallory.ra2->deriveKeys(nonce);
  svrtest::Answer no = wrongOne.relay(mallory.take());
  ASSERT_TRUE(no.finished);
  ASSERT_EQ(no.outcome, svr::secIpcClosed);
  EXPECT_EQ(svrtest::closedOf(no).reason, refused);
  EXPECT_EQ(0, c.end());
  EXPECT_EQ("", c.run->stderrText);
}
