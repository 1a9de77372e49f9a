// RFB clients through the set-user-ID install: the build's launcher,
// installed root:root mode 04755 beside the stand-in core, started by a
// temporary account with the core's RFB front on a free loopback port. The
// security phase runs in the real root coprocess; the clients are the
// independent Python RA2 and RFB 5 clients and raw clients of this test. The
// coprocess's key file and failure file lie in the run's private root home
// and run directory.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/plat/Time.h"
#include "tests/libs/sso/support/ChildProcess.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/rido/support/LauncherRun.h"
#include "tests/rido/support/LoopbackClient.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"

namespace {

using ridotest::Bytes;
using ridotest::LoopbackClient;
using ridotest::text;
using ridotest::u32;
using ridotest::operator+;

class StandinRfb : public testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "installs set-user-ID root";
    // The coprocess comes back to this process when the core ends.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    account.reset(new testsupport::TestAccount("rdrf", "Bl4ck-Tea-" + std::to_string(getpid())));
    install.reset(new testsupport::TempDir("/var/tmp", "rido-rfb-", 0755));
    std::string launcher = install->path + "/Rido";
    ridotest::installFile(launcherBuild, launcher, 0, 0, 04755);
    ridotest::installFile(ridotest::builtCore(), install->path + "/Rido-core", 0, 0, 0755);
    configure(launcher);

    ridotest::RunSpec spec = ridotest::rfbFrontSpec(launcher, account->uid, account->gid);
    spec.seconds = runSeconds;
    spec.limits = limits;
    run.reset(new ridotest::Run(spec));
    std::string line = run->waitForLine("rfb: ");
    port = ridotest::listeningPort(line);
    ASSERT_NE(0, port) << line << run->stderrText;
    std::vector<pid_t> children = ridotest::childrenOf(run->pid);
    ASSERT_EQ(1u, children.size());
    coprocess = children[0];
  }

  void TearDown() override
  {
    run.reset();
    int st;
    while (waitpid(-1, &st, WNOHANG) > 0) {
    }
    install.reset();
    pam.reset();
    account.reset();
  }

  // Before the launcher starts: what its coprocess reads at start-up.
  virtual void configure(const std::string& /*launcher*/) {}

  // The core's next line about an RFB client.
  std::string clientLine() { return run->waitForLine("rfb: 127.0.0.1::"); }

  // The coprocess still answers: a request that it alone serves.
  void expectCoprocessServing()
  {
    run->write("generateprivatekey\n");
    std::string line = run->waitForLine("generateprivatekey:");
    EXPECT_TRUE(line == "generateprivatekey: existing key" || line == "generateprivatekey: new key")
        << line << run->stderrText;
    EXPECT_EQ(0, kill(coprocess, 0));
  }

  // Up to the coprocess's first answer for a 3.8 client.
  std::unique_ptr<LoopbackClient> afterTheOffer()
  {
    std::unique_ptr<LoopbackClient> client(new LoopbackClient(port));
    EXPECT_EQ(text("RFB 005.000\n"), client->read(12));
    client->send(text("RFB 003.008\n"));
    Bytes count = client->read(1);
    EXPECT_EQ(1u, count.size());
    if (!count.empty()) {
      EXPECT_EQ(count[0], client->read(count[0]).size());
    }
    return client;
  }

  // The command line of the independent RA2 client as the test account,
  // with `extra` options; it reads the password from its input.
  std::vector<std::string> ra2Argv(const std::string& type, const char* expect,
                                   const std::vector<std::string>& extra = {})
  {
    const char* top = getenv("RIDO_SOURCE_DIR");
    std::string script = std::string(top ? top : ".") + "/tests/libs/rfbsec/client/ra2_client.py";
    std::vector<std::string> argv = {testsupport::debianPython, script, "--type", type, "--user",
                                     account->name, "--expect", expect, "--init", "--update"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!clientKey.empty()) {
      argv.push_back("--client-key");
      argv.push_back(clientKey);
    }
    argv.push_back("127.0.0.1");
    argv.push_back(std::to_string(port));
    return argv;
  }

  // The client's one line.
  std::string ra2Client(const std::string& type, const std::string& password,
                        const char* expect = "accepted", bool showKey = false)
  {
    std::vector<std::string> argv =
        ra2Argv(type, expect, showKey ? std::vector<std::string>{"--show-key"}
                                      : std::vector<std::string>{});
    int status = -1;
    std::string out = testsupport::runProgram(argv, password + "\n", &status);
    EXPECT_EQ(0, status) << out;
    return out;
  }

  // The independent RA2 client with the fixed client key and `options`, as
  // a run that the test talks to.
  ridotest::RunSpec ra2ClientRun(const std::vector<std::string>& options)
  {
    const char* top = getenv("RIDO_SOURCE_DIR");
    std::string dir = std::string(top ? top : ".") + "/tests/libs/rfbsec/client/";
    ridotest::RunSpec spec;
    spec.path = testsupport::debianPython;
    spec.argv = {spec.path, dir + "ra2_client.py", "--type", "RA2r_256", "--client-key",
                 dir + "keys/client-2048.pem"};
    spec.argv.insert(spec.argv.end(), options.begin(), options.end());
    spec.argv.push_back("127.0.0.1");
    spec.argv.push_back(std::to_string(port));
    spec.inheritEnv = true;
    return spec;
  }

  std::unique_ptr<testsupport::TestAccount> account;
  std::unique_ptr<svrtest::PamService> pam;
  std::unique_ptr<testsupport::TempDir> install;
  std::unique_ptr<ridotest::Run> run;
  int port = 0;
  pid_t coprocess = -1;
  int runSeconds = testsupport::childSeconds;
  // The caller's resource limits, which the core inherits.
  std::vector<ridotest::RunSpec::Limit> limits;
  // The RA2 client's own key; a fresh one for each login when empty.
  std::string clientKey;
  // The launcher program that the test installs set-user-ID.
  std::string launcherBuild = ridotest::builtLauncher();
};

// The launcher of the tests' build whose coprocess keeps at most 64
// security phases live.
class StandinRfbSmallCap : public StandinRfb {
protected:
  StandinRfbSmallCap() { launcherBuild = RIDO_SMALL_CAP_LAUNCHER_EXE; }
  static const int liveCap = 64;
};

// Clients that finish the key exchange, each send one 64 KiB run of empty
// messages under their keys and then trickle: the independent RA2 client's
// flood, which it holds until its input ends. The run may last long enough
// for a phase's deadline.
class StandinRfbKeyedFlood : public StandinRfb {
protected:
  StandinRfbKeyedFlood() { runSeconds = 2 * testsupport::childSeconds; }

  // With a server key made first: the flood, once every client holds its
  // place, trickling a byte every 5 s. Its run ends by `seconds` at the
  // latest.
  std::unique_ptr<ridotest::Run> keyedFlood(int clients, int seconds)
  {
    run->write("generateprivatekey\n");
    EXPECT_EQ("generateprivatekey: new key", run->waitForLine("generateprivatekey:"))
        << run->stderrText;
    ridotest::RunSpec spec = ra2ClientRun(
        {"--flood", std::to_string(clients), "--run", "65536", "--trickle", "5"});
    spec.seconds = seconds;
    std::unique_ptr<ridotest::Run> flood(new ridotest::Run(spec));
    EXPECT_EQ("keyed " + std::to_string(clients), flood->waitForLine("keyed "))
        << flood->stdoutText << flood->stderrText << run->stderrText;
    return flood;
  }

  // The flood leaves, and the coprocess serves on to the core's end.
  void endFlood(ridotest::Run& flood)
  {
    flood.closeInput();
    EXPECT_EQ(0, flood.finish()) << flood.stdoutText << flood.stderrText;
    expectCoprocessServing();
    EXPECT_EQ(0, run->finish()) << run->stderrText;
  }
};

// Eleven logins in a row: the password is checked by a PAM service without
// the delay after a failure, and the client does not make a key for each.
class StandinRfbLockOut : public StandinRfb {
protected:
  StandinRfbLockOut()
  {
    runSeconds = 2 * testsupport::childSeconds;
    const char* top = getenv("RIDO_SOURCE_DIR");
    clientKey = std::string(top ? top : ".") + "/tests/libs/rfbsec/client/keys/client-2048.pem";
  }

  void configure(const std::string& launcher) override
  {
    pam.reset(new svrtest::PamService("lockout", ridotest::pamUnixWithoutDelay));
    ridotest::writeCoprocessParameters(launcher, "PamApplicationName=" + pam->name + "\n" +
                                                     "Log=*:stderr:30\n");
  }
};

// A wrong password waits out PAM's failure delay: 10 s, which PAM varies by
// up to half either way, long beside a login on a loaded machine. The
// client does not make a key for each login.
class StandinRfbFailDelay : public StandinRfb {
protected:
  StandinRfbFailDelay()
  {
    runSeconds = 120;
    const char* top = getenv("RIDO_SOURCE_DIR");
    clientKey = std::string(top ? top : ".") + "/tests/libs/rfbsec/client/keys/client-2048.pem";
  }

  void configure(const std::string& launcher) override
  {
    pam.reset(new svrtest::PamService("faildelay",
                                      "auth optional pam_faildelay.so delay=10000000\n"
                                      "auth required pam_unix.so nodelay\n"
                                      "account required pam_unix.so\n"));
    ridotest::writeCoprocessParameters(launcher, "PamApplicationName=" + pam->name + "\n");
  }
};

TEST_F(StandinRfb, KeyRequestsReachTheCoprocess)
{
  // No key yet, and asking for the public key makes none.
  run->write("getpublickey\n");
  EXPECT_EQ("getpublickey: no key", run->waitForLine("getpublickey:")) << run->stderrText;
  run->write("getpublickey\n");
  EXPECT_EQ("getpublickey: no key", run->waitForLine("getpublickey:"));
  run->write("generateprivatekey\n");
  EXPECT_EQ("generateprivatekey: new key", run->waitForLine("generateprivatekey:"))
      << run->stderrText;
  run->write("generateprivatekey\n");
  EXPECT_EQ("generateprivatekey: existing key", run->waitForLine("generateprivatekey:"));
  run->write("getpublickey\n");
  std::string key = run->waitForLine("getpublickey:");
  EXPECT_EQ(0u, key.find("getpublickey: 2048 bits N ")) << key;
  EXPECT_EQ(0, run->finish()) << run->stderrText;
  EXPECT_EQ(0, testsupport::waitChild(coprocess)) << run->stderrText;
}

TEST_F(StandinRfb, ClientsThatTheCoprocessRefusesLeaveItServing)
{
  // An RFB 3.3 client: no type of the offer is one that the server may
  // choose for it. It is told why, and the coprocess goes on.
  {
    LoopbackClient client(port);
    EXPECT_EQ(text("RFB 005.000\n"), client.read(12));
    client.send(text("RFB 003.003\n"));
    Bytes failure = client.read(8);
    ASSERT_EQ(8u, failure.size());
    EXPECT_EQ(u32(0), Bytes(failure.begin(), failure.begin() + 4));
    uint32_t length = static_cast<uint32_t>(failure[4]) << 24 | failure[5] << 16 |
                      failure[6] << 8 | failure[7];
    Bytes reason = client.read(length);
    EXPECT_TRUE(client.closedByServer());
    std::string line = clientLine();
    EXPECT_NE(std::string::npos,
              line.find(": closed: " + std::string(reason.begin(), reason.end())))
        << line;
  }
  expectCoprocessServing();

  EXPECT_EQ(0, run->finish()) << run->stderrText;
  EXPECT_EQ(0, testsupport::waitChild(coprocess)) << run->stderrText;
  EXPECT_EQ(std::string::npos, run->stderrText.find("RootCoprocess")) << run->stderrText;
}

// The independent RFB 5 client through the launcher, with a real account
// checked by PAM in the coprocess.
std::string ra4Client(int port, const std::string& args, int* status)
{
  const char* top = getenv("RIDO_SOURCE_DIR");
  std::string client = std::string(top ? top : ".") + "/tests/libs/rfbsec/client/rfb5_client.py";
  std::vector<std::string> argv = {"/usr/bin/python3", client, std::to_string(port)};
  for (size_t at = 0; at < args.size();) {
    size_t end = args.find(' ', at);
    if (end == std::string::npos)
      end = args.size();
    argv.push_back(args.substr(at, end - at));
    at = end + 1;
  }
  std::string output;
  *status = testsupport::runCommand(argv, "", &output);
  return output;
}

TEST_F(StandinRfb, RA4SuitesThroughTheCoprocessAndBack)
{
  run->write("generateprivatekey\n");
  ASSERT_EQ("generateprivatekey: new key", run->waitForLine("generateprivatekey:"))
      << run->stderrText;
  const std::string& user = account->name;
  const std::string& password = account->password;

  for (const char* suite : {"0x0202", "0x0303", "0x0204"}) {
    SCOPED_TRACE(suite);
    int status = -1;
    std::string out = ra4Client(port, std::string(suite) + " " + user + " " + password + " normal",
                                &status);
    ASSERT_EQ(0, status) << out << run->stderrText;
    // Authenticated through PAM, keys renewed after it, and the rebuilt
    // connection answers ClientInit and an update over the record layer.
    EXPECT_NE(std::string::npos, out.find("\"renegotiate\"")) << out;
    EXPECT_NE(std::string::npos, out.find("\"name\": \"Rido stand-in\"")) << out;
    EXPECT_NE(std::string::npos, out.find("\"encoding\": 0, \"x\": 0, \"y\": 0")) << out;
    bool ne = std::string(suite) == "0x0204";
    // RA4ne: after authentication the core's records are integrity-only.
    EXPECT_NE(std::string::npos,
              out.find(ne ? "\"incomingKind\": \"hmac\"" : "\"incomingKind\": \"gcm\""))
        << out;
    std::string line = clientLine();
    EXPECT_NE(std::string::npos, line.find(": authenticated " + user)) << line;
  }

  struct Case {
    std::string args;
    std::string output;
  } failures[] = {
      {"0x0202 " + user + " x baddigest", "{\"closed\": true}\n"},
      {"0x0303 " + user + " x tamper", "{\"closed\": true}\n"},
      {"0x0204 " + user + " not-" + password + " refused",
       "{\"close\": \"Either the username was not recognised, or the password was incorrect\", "
       "\"flags\": 1, \"type\": \"AuthFailure\"}\n"},
      {"0x0402 " + user + " x refused",
       "{\"close\": \"No matching cipher suites\", \"flags\": 1, \"type\": "
       "\"NoMatchingCipherSuites\"}\n"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.args);
    int status = -1;
    std::string out = ra4Client(port, c.args, &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ(c.output, out);
    std::string line = clientLine();
    EXPECT_NE(std::string::npos, line.find(": closed: ")) << line;
    expectCoprocessServing();
  }

  EXPECT_EQ(0, run->finish()) << run->stderrText;
  EXPECT_EQ(0, testsupport::waitChild(coprocess)) << run->stderrText;
  EXPECT_EQ(std::string::npos, run->stderrText.find(password)) << run->stderrText;
}

}  // namespace

namespace {

TEST_F(StandinRfb, RA2ClientsAuthenticateThroughTheCoprocess)
{
  run->write("generateprivatekey\n");
  EXPECT_EQ("generateprivatekey: new key", run->waitForLine("generateprivatekey:"))
      << run->stderrText;
  run->write("getpublickey\n");
  std::string key = run->waitForLine("getpublickey:");
  // The whole desktop in one raw rectangle, over the rebuilt streams: red
  // grows to the right, green downwards, blue stays at half.
  const std::string accepted =
      "accepted: ServerInit 64x48 Rido stand-in; update 64x48 at 0,0 corners (0,0,128) "
      "(255,0,128) (0,255,128) (255,255,128)\n";
  for (const char* type : {"RA2r_128", "RA2r_256", "RA2ne_128", "RA2ne_256"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(accepted, ra2Client(type, account->password));
    std::string line = clientLine();
    EXPECT_NE(std::string::npos, line.find(": authenticated " + account->name)) << line;
  }
  // The key that the client sees is the one in the coprocess's key file.
  EXPECT_EQ("server key: " + key.substr(std::string("getpublickey: ").size()) + "\n" + accepted,
            ra2Client("RA2r_256", account->password, "accepted", true));
  clientLine();

  // A wrong password is refused with the login's own text, which the core
  // shows as the close's reason; the coprocess goes on serving.
  std::string refused = ra2Client("RA2r_256", "not-" + account->password, "refused");
  EXPECT_EQ(0u, refused.find("refused: ")) << refused;
  std::string line = clientLine();
  std::string reason = refused.substr(9, refused.size() - 10);
  EXPECT_NE(std::string::npos, line.find(": closed: " + reason)) << line;
  EXPECT_EQ(accepted, ra2Client("RA2ne_128", account->password));
  clientLine();

  // A client that goes half-way: the core aborts the exchange.
  {
    std::unique_ptr<LoopbackClient> client = afterTheOffer();
    client->closeNow();
    std::string line = clientLine();
    EXPECT_NE(std::string::npos, line.find(": closed: End of stream")) << line;
  }
  expectCoprocessServing();

  // A flood of more than the coprocess holds for one connection: the core
  // relays it in pieces, and the exchange fails on the first bytes that it
  // cannot take.
  {
    std::unique_ptr<LoopbackClient> client = afterTheOffer();
    client->send(Bytes{13} + Bytes(1100000, 0x55));
    EXPECT_TRUE(client->closedByServer());
    std::string line = clientLine();
    EXPECT_NE(std::string::npos, line.find(": closed: ")) << line;
  }
  expectCoprocessServing();
  EXPECT_EQ(accepted, ra2Client("RA2r_128", account->password));
  EXPECT_EQ(0, run->finish()) << run->stderrText;
  EXPECT_EQ(0, testsupport::waitChild(coprocess)) << run->stderrText;
  EXPECT_EQ(std::string::npos, run->stdoutText.find(account->password));
}

TEST_F(StandinRfbSmallCap, AFloodPastTheLiveCapPushesOutVersionOnlyClientsButNotALoginPausedAtItsPassword)
{
  run->write("generateprivatekey\n");
  EXPECT_EQ("generateprivatekey: new key", run->waitForLine("generateprivatekey:"))
      << run->stderrText;
  // The independent RA2 client at its password prompt, the user typing.
  ridotest::Run client(
      ra2ClientRun({"--user", account->name, "--ask-password", "--init", "--update"}));
  ASSERT_EQ("password?", client.waitForLine("password?")) << client.stderrText;

  // Five times the live cap in clients that each send their version and
  // take the offer: every place is taken many times over.
  std::vector<std::unique_ptr<LoopbackClient>> flood;
  for (int i = 0; i < 5 * liveCap; i++) {
    flood.push_back(afterTheOffer());
    ASSERT_FALSE(HasFailure()) << i;
  }

  // The password comes, and the login completes.
  plat::Time typed = plat::timeMonotonic();
  client.write(account->password + "\n");
  client.closeInput();
  EXPECT_EQ(0, client.finish()) << client.stdoutText << client.stderrText;
  plat::Time took = plat::timeMonotonic() - typed;
  RecordProperty("loginAfterFloodMs", static_cast<int>(took / plat::ticksPerMs));
  EXPECT_NE(std::string::npos, client.stdoutText.find("accepted: ServerInit 64x48"))
      << client.stdoutText;
  EXPECT_NE(std::string::npos, clientLine().find(": authenticated " + account->name));

  // The cap was passed: the oldest of the flood made room, and learns it
  // with its choice of type.
  flood.front()->send(Bytes{133});
  EXPECT_TRUE(flood.front()->closedByServer());
  std::string line = clientLine();
  EXPECT_NE(std::string::npos,
            line.find(": closed: Too many connections in their security phase"))
      << line;
  flood.clear();
  expectCoprocessServing();
  EXPECT_EQ(0, run->finish()) << run->stderrText;
}

TEST_F(StandinRfbKeyedFlood, KeyedClientsThatSentARunAndTrickleLeaveRoomForLogins)
{
  // Together their runs are more than the coprocess lets all phases hold.
  const int clients = 100;
  std::unique_ptr<ridotest::Run> flood = keyedFlood(clients, runSeconds);
  ASSERT_FALSE(HasFailure());
  flood->write("status\n");
  ASSERT_EQ("open " + std::to_string(clients) + " closed 0 young 0", flood->waitForLine("open "))
      << flood->stdoutText << run->stderrText;

  const char* top = getenv("RIDO_SOURCE_DIR");
  clientKey = std::string(top ? top : ".") + "/tests/libs/rfbsec/client/keys/client-2048.pem";
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(testing::Message() << "login " << i);
    plat::Time start = plat::timeMonotonic();
    std::string login = ra2Client("RA2r_256", account->password);
    RecordProperty("loginBesideFloodMs" + std::to_string(i),
                   static_cast<int>((plat::timeMonotonic() - start) / plat::ticksPerMs));
    EXPECT_EQ(0u, login.find("accepted: ServerInit 64x48")) << login;
    std::string line = clientLine();
    EXPECT_NE(std::string::npos, line.find(": authenticated " + account->name)) << line;
  }

  // None of the flood was closed for the logins: each phase ends only at
  // its deadline.
  flood->write("status\n");
  std::string status = flood->waitForLine("open ");
  EXPECT_NE(std::string::npos, status.find(" young 0")) << status << "\n" << flood->stdoutText;
  endFlood(*flood);
}

TEST_F(StandinRfbKeyedFlood, AKeyedPhaseThatTricklesEndsAtItsDeadline)
{
  // Never idle for long. Past its deadline the phase would go on for ever;
  // the flood's run gives up far later.
  std::unique_ptr<ridotest::Run> flood = keyedFlood(1, testsupport::childSeconds);
  ASSERT_FALSE(HasFailure());
  std::string closed = flood->waitForLine("closed 0 after ");
  ASSERT_NE("", closed) << flood->stdoutText << run->stderrText;
  // Counted from before the client connected, which is before the phase
  // began.
  double seconds = std::stod(closed.substr(std::string("closed 0 after ").size()));
  RecordProperty("trickleClosedAfterMs", static_cast<int>(seconds * 1000));
  EXPECT_GE(seconds, 120.0) << closed;
  std::string line = clientLine();
  EXPECT_NE(std::string::npos, line.find(": closed: ")) << line;
  endFlood(*flood);
}

}  // namespace

TEST_F(StandinRfbLockOut, TenWrongPasswordsLockOutTheRightOneToo)
{
  run->write("generateprivatekey\n");
  EXPECT_EQ("generateprivatekey: new key", run->waitForLine("generateprivatekey:"))
      << run->stderrText;
  for (int n = 1; n <= 10; n++) {
    SCOPED_TRACE(testing::Message() << "attempt " << n);
    std::string refused = ra2Client("RA2r_128", "not-" + account->password, "refused");
    EXPECT_EQ(0u, refused.find("refused: Either the username")) << refused;
    clientLine();
  }
  // The desktop owner's failure blacklist now refuses before PAM is asked,
  // and the client is told why.
  EXPECT_EQ("refused: Too many security failures\n",
            ra2Client("RA2r_128", account->password, "refused"));
  std::string line = clientLine();
  EXPECT_NE(std::string::npos, line.find(": closed: Too many security failures")) << line;
  expectCoprocessServing();
}

TEST_F(StandinRfbFailDelay, ARefusedLoginHoldsUpOnlyItself)
{
  run->write("generateprivatekey\n");
  ASSERT_EQ("generateprivatekey: new key", run->waitForLine("generateprivatekey:"))
      << run->stderrText;
  typedef std::chrono::steady_clock Clock;
  auto ms = [](Clock::duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  // A first login, which finds the coprocess cold.
  std::string first = ra2Client("RA2r_128", account->password);
  EXPECT_EQ(0u, first.find("accepted: ServerInit")) << first;
  EXPECT_NE(std::string::npos, clientLine().find(": authenticated "));

  ssotest::ChildProcess wrong;
  ASSERT_TRUE(wrong.start(ra2Argv("RA2r_128", "refused", {"--tell-sent"}),
                          {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, ""));
  ASSERT_TRUE(wrong.writeLine("not-" + account->password));
  std::string said;
  ASSERT_TRUE(wrong.readLine(said));
  ASSERT_EQ("credentials sent", said);
  usleep(50 * 1000);

  // While the refusal is held: a login to its end, a new client up to its
  // offer, and a request of the core's own.
  Clock::time_point start = Clock::now();
  std::string right = ra2Client("RA2r_128", account->password);
  RecordProperty("loginDuringDelayMs", ms(Clock::now() - start));
  EXPECT_EQ(0u, right.find("accepted: ServerInit")) << right;
  // The core's next line: it handed the right login over before it closed
  // the wrong one.
  std::string line = clientLine();
  ASSERT_NE(std::string::npos, line.find(": authenticated " + account->name)) << line;
  std::unique_ptr<LoopbackClient> next = afterTheOffer();
  expectCoprocessServing();
  int status = -1;
  ASSERT_FALSE(wrong.exited(&status)) << "the refusal came first";

  ASSERT_TRUE(wrong.readLine(said));
  EXPECT_EQ(0u, said.find("refused: Either the username")) << said;
  EXPECT_EQ(0, wrong.wait());
  line = clientLine();
  EXPECT_NE(std::string::npos, line.find(": closed: Either the username")) << line;

  // The same login alone, for the figure beside the one under the delay.
  start = Clock::now();
  std::string quiet = ra2Client("RA2r_128", account->password);
  RecordProperty("quietLoginMs", ms(Clock::now() - start));
  EXPECT_EQ(0u, quiet.find("accepted: ServerInit")) << quiet;
  EXPECT_EQ(0, run->finish()) << run->stderrText;
  EXPECT_EQ(0, testsupport::waitChild(coprocess)) << run->stderrText;
}

namespace {

// This process's limit on open files, raised for as long as it lives.
class OpenFilesRaised {
public:
  explicit OpenFilesRaised(rlim_t atLeast)
  {
    ok = getrlimit(RLIMIT_NOFILE, &saved) == 0;
    struct rlimit raised = saved;
    raised.rlim_cur = std::max<rlim_t>(saved.rlim_cur, atLeast);
    raised.rlim_max = std::max<rlim_t>(saved.rlim_max, raised.rlim_cur);
    ok = ok && setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~OpenFilesRaised() { setrlimit(RLIMIT_NOFILE, &saved); }

  bool ok;

private:
  struct rlimit saved;
};

// A connection to the loopback port begun without waiting for it; -1 when
// even that fails.
int connectWithoutWaiting(int port)
{
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Whether the core has offered its version on the connection: it has once
// it took it.
bool offered(int fd)
{
  pollfd p = {fd, POLLIN, 0};
  char version[12];
  return poll(&p, 1, 0) == 1 && recv(fd, version, sizeof(version), MSG_PEEK) == 12 &&
         std::string(version, 12) == "RFB 005.000\n";
}

size_t count(const std::string& text, const std::string& what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

}  // namespace

// The core with a low soft limit on open files, which a hundred clients
// reach.
class StandinRfbFullTable : public StandinRfb {
protected:
  enum { coreFiles = 128 };
  // How long the core leaves its listening socket alone after an accept
  // that found no descriptor (its -help).
  enum { acceptPauseMs = 100 };

  StandinRfbFullTable()
  {
    struct rlimit own;
    getrlimit(RLIMIT_NOFILE, &own);
    limits.push_back({RLIMIT_NOFILE, coreFiles, std::max<rlim_t>(own.rlim_max, coreFiles)});
  }

  // The accepts that the core has found no descriptor for so far, as it
  // reports them; -1 when it does not.
  long refusedAccepts()
  {
    run->write("rfbstatus\n");
    std::string line = run->waitForLine("rfbstatus:");
    size_t at = line.find(" refused accepts ");
    EXPECT_NE(std::string::npos, at) << line << run->stderrText;
    return at == std::string::npos ? -1 : std::atol(line.c_str() + at + 17);
  }
};

TEST_F(StandinRfbFullTable, MoreConnectionsThanTheCoreHasDescriptorsPauseItsAcceptingAndNothingElse)
{
  run->write("generateprivatekey\n");
  ASSERT_EQ("generateprivatekey: new key", run->waitForLine("generateprivatekey:"))
      << run->stderrText;
  // This process holds the client end of each of the core's connections,
  // and more.
  const int floodSize = 2 * coreFiles;
  OpenFilesRaised raised(2 * floodSize);
  ASSERT_TRUE(raised.ok) << "this process needs " << 2 * floodSize << " descriptors";

  // Before the table fills: a login at its password prompt, the user
  // typing, and a client that has its offer.
  const char* top = getenv("RIDO_SOURCE_DIR");
  std::string dir = std::string(top ? top : ".") + "/tests/libs/rfbsec/client/";
  ridotest::RunSpec spec;
  spec.path = testsupport::debianPython;
  spec.argv = {spec.path, dir + "ra2_client.py", "--type", "RA2r_256", "--user", account->name,
               "--ask-password", "--client-key", dir + "keys/client-2048.pem", "--init",
               "--update", "127.0.0.1", std::to_string(port)};
  spec.inheritEnv = true;
  ridotest::Run login(spec);
  ASSERT_EQ("password?", login.waitForLine("password?")) << login.stderrText;
  std::unique_ptr<LoopbackClient> early = afterTheOffer();
  ASSERT_FALSE(HasFailure());

  // More connections than the core has descriptors. It takes them until
  // only the few that it keeps for its own work are left, and says so.
  // They come one at a time until then: many at once would overrun the
  // backlog and wait out the kernel's retries instead. The rest come at
  // once.
  std::vector<int> flood;
  struct Closer {
    std::vector<int>& fds;
    ~Closer()
    {
      for (int fd : fds)
        if (fd >= 0)
          close(fd);
    }
  } closer{flood};
  bool said = false;
  while (flood.size() < static_cast<size_t>(floodSize)) {
    int fd = connectWithoutWaiting(port);
    ASSERT_LE(0, fd) << strerror(errno);
    flood.push_back(fd);
    if (said)
      continue;
    pollfd taking[] = {{fd, POLLIN, 0}, {run->out, POLLIN, 0}};
    ASSERT_LT(0, poll(taking, 2, testsupport::childSeconds * 1000)) << flood.size();
    said = taking[1].revents != 0;
  }
  ASSERT_TRUE(said) << "the core took every connection";
  std::string full = run->waitForLine("rfb: error: accept: ");
  EXPECT_EQ(0u, full.find("rfb: error: accept: Too many open files (24)")) << full
                                                                           << run->stderrText;
  size_t coreFds = ridotest::fdList(run->pid).size();
  RecordProperty("coreDescriptorsInUse", static_cast<int>(coreFds));
  EXPECT_GT(static_cast<size_t>(coreFiles), coreFds);

  // Full for a while, in which it tries again after each pause, and only
  // then; meanwhile it serves requests and the clients it has.
  plat::Time before = plat::timeMonotonic();
  long refusedBefore = refusedAccepts();
  sleep(1);
  long refused = refusedAccepts() - refusedBefore;
  int tookMs = static_cast<int>((plat::timeMonotonic() - before) / plat::ticksPerMs);
  RecordProperty("acceptsRefusedInASecondFull", static_cast<int>(refused));
  EXPECT_LE(1, refused) << "the core stopped trying";
  EXPECT_GE(tookMs / acceptPauseMs + 2, refused) << "in " << tookMs << " ms";
  expectCoprocessServing();
  EXPECT_EQ(1u, count(run->stdoutText, "rfb: error: accept: ")) << run->stdoutText;
  std::vector<size_t> taken;
  for (size_t i = 0; i < flood.size(); i++)
    if (offered(flood[i]))
      taken.push_back(i);
  RecordProperty("connectionsTaken", static_cast<int>(taken.size()));
  ASSERT_FALSE(taken.empty());
  EXPECT_LT(taken.size(), flood.size());
  EXPECT_EQ(coreFds, ridotest::fdList(run->pid).size());

  plat::Time typed = plat::timeMonotonic();
  login.write(account->password + "\n");
  login.closeInput();
  EXPECT_EQ(0, login.finish()) << login.stdoutText << login.stderrText;
  RecordProperty("loginWhileFullMs",
                 static_cast<int>((plat::timeMonotonic() - typed) / plat::ticksPerMs));
  EXPECT_NE(std::string::npos, login.stdoutText.find("accepted: ServerInit 64x48"))
      << login.stdoutText;
  // RA2r_128: the coprocess's public key comes next, 2048 bits.
  early->send({13});
  EXPECT_EQ(u32(2048), early->read(4));
  // One of those taken in the flood goes on to its offer.
  {
    std::unique_ptr<LoopbackClient> first = LoopbackClient::adopt(flood[taken[0]]);
    flood[taken[0]] = -1;
    EXPECT_EQ(text("RFB 005.000\n"), first->read(12));
    first->send(text("RFB 003.008\n"));
    Bytes types = first->read(1);
    ASSERT_EQ(1u, types.size());
    EXPECT_EQ(types[0], first->read(types[0]).size());
  }

  // The connections still waiting go, and ten of those taken: the next
  // client is taken and gets its offer.
  for (size_t i = 0, closed = 0; i < flood.size(); i++) {
    bool wasTaken = std::find(taken.begin(), taken.end(), i) != taken.end();
    if (flood[i] >= 0 && (!wasTaken || closed++ < 10)) {
      close(flood[i]);
      flood[i] = -1;
    }
  }
  plat::Time freed = plat::timeMonotonic();
  std::unique_ptr<LoopbackClient> next = afterTheOffer();
  EXPECT_FALSE(HasFailure());
  RecordProperty("offerAfterClosingMs",
                 static_cast<int>((plat::timeMonotonic() - freed) / plat::ticksPerMs));

  early.reset();
  next.reset();
  for (int& fd : flood)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  expectCoprocessServing();
  EXPECT_EQ(0, run->finish()) << run->stderrText;
  EXPECT_EQ(0, testsupport::waitChild(coprocess)) << run->stderrText;
  EXPECT_EQ(std::string::npos, run->stderrText.find("terminate")) << run->stderrText;
}

// The core with room in its descriptor table for a thousand clients and
// those it keeps for its own work.
class StandinRfbThousand : public StandinRfb {
protected:
  enum { clients = 1000, coreFiles = 4096 };

  StandinRfbThousand()
  {
    runSeconds = 2 * testsupport::childSeconds;
    struct rlimit own;
    getrlimit(RLIMIT_NOFILE, &own);
    limits.push_back({RLIMIT_NOFILE, coreFiles, std::max<rlim_t>(own.rlim_max, coreFiles)});
  }
};

TEST_F(StandinRfbThousand, ClientsThatAllChooseTheirTypeAtOnceAreAnsweredAndTheCoreServesOn)
{
  run->write("generateprivatekey\n");
  ASSERT_EQ("generateprivatekey: new key", run->waitForLine("generateprivatekey:"))
      << run->stderrText;
  OpenFilesRaised raised(2 * clients + 256);
  ASSERT_TRUE(raised.ok) << "this process needs " << 2 * clients + 256 << " descriptors";
  // The core's socket utilities hold its soft limit at 1024, the most that
  // select watches, and it keeps 16 back: the clients must fit above the
  // descriptors that it holds already.
  std::vector<std::pair<int, std::string>> held = ridotest::fdList(run->pid);
  ASSERT_FALSE(held.empty());
  ASSERT_LT(held.back().first + clients + 16, 1024) << "no room in the core for the clients";

  // One after the other up to the offer, which needs no account.
  std::vector<std::unique_ptr<LoopbackClient>> flood;
  for (int i = 0; i < clients; i++) {
    flood.push_back(afterTheOffer());
    ASSERT_FALSE(HasFailure()) << "client " << i << run->stderrText;
  }
  // Then all choose RA2r_128 at once. The coprocess answers each with the
  // server's public key: together far more than the link holds, while the
  // core has as much to relay.
  for (int i = 0; i < clients; i++)
    ASSERT_TRUE(flood[i]->send({13})) << "client " << i;
  // A request of the core's own, behind the relays.
  run->write("generateprivatekey\n");

  // Each is answered, the key's size first, or closed.
  std::vector<Bytes> got(clients);
  std::vector<bool> closed(clients, false);
  int answered = 0, closedCount = 0;
  testsupport::Deadline guard(testsupport::childSeconds);
  while (answered + closedCount < clients && !guard.passed()) {
    std::vector<pollfd> fds;
    std::vector<int> which;
    for (int i = 0; i < clients; i++)
      if (!closed[i] && got[i].size() < 4) {
        fds.push_back({flood[i]->fd, POLLIN, 0});
        which.push_back(i);
      }
    if (poll(fds.data(), fds.size(), guard.remainingMs()) <= 0)
      continue;
    for (size_t k = 0; k < fds.size(); k++) {
      if (!fds[k].revents)
        continue;
      int i = which[k];
      uint8_t buf[4];
      ssize_t n = recv(fds[k].fd, buf, 4 - got[i].size(), MSG_DONTWAIT);
      if (n > 0) {
        got[i].insert(got[i].end(), buf, buf + n);
        if (got[i].size() == 4) {
          EXPECT_EQ(u32(2048), got[i]) << "client " << i;
          answered++;
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed[i] = true;
        closedCount++;
      }
    }
  }
  RecordProperty("answeredInTheFlood", answered);
  RecordProperty("closedInTheFlood", closedCount);
  ASSERT_EQ(clients, answered + closedCount)
      << "clients neither answered nor closed; the core's system call:\n"
      << testsupport::readFile("/proc/" + std::to_string(run->pid) + "/syscall")
      << run->stderrText;

  EXPECT_EQ("generateprivatekey: existing key", run->waitForLine("generateprivatekey:"));

  // A login, beside the clients still there.
  const std::string accepted = "accepted: ServerInit 64x48";
  std::string login = ra2Client("RA2r_256", account->password);
  EXPECT_EQ(0u, login.find(accepted)) << login;
  std::string line;
  for (int i = 0; i <= closedCount && line.find(": authenticated ") == std::string::npos; i++)
    line = clientLine();
  EXPECT_NE(std::string::npos, line.find(": authenticated " + account->name)) << line;

  // Half of them leave, and the core ends each.
  size_t ended = count(run->stdoutText, ": closed: ");
  for (int i = 0; i < clients / 2; i++)
    flood[i].reset();
  while (ended < static_cast<size_t>(closedCount + clients / 2) && clientLine() != "")
    ended = count(run->stdoutText, ": closed: ");
  EXPECT_EQ(static_cast<size_t>(closedCount + clients / 2), ended) << run->stderrText;
  expectCoprocessServing();

  // With the other half still there, the core ends at the end of its
  // input, and the coprocess with it.
  plat::Time inputEnded = plat::timeMonotonic();
  EXPECT_EQ(0, run->finish()) << run->stderrText;
  RecordProperty("coreEndedAfterItsInputMs",
                 static_cast<int>((plat::timeMonotonic() - inputEnded) / plat::ticksPerMs));
  EXPECT_EQ(0, testsupport::waitChild(coprocess)) << run->stderrText;
}
