// Single sign-on through the set-user-ID install: the build's launcher,
// installed root:root mode 04755 beside the stand-in core, started by a
// temporary account with the core's RFB front on a free loopback port; the
// real root coprocess runs the security phase against the private Kerberos
// realm of the single sign-on tests. The clients are the independent Python
// clients (tests/libs/sso/client/sso_client.py), which get their tokens from
// the test build's GSSAPI initiator with the realm's ticket for "alice".
//
// The run's own mount namespace shows the coprocess the link to the
// system's GSSAPI library at /etc/qel, the realm's configuration (with its
// key table) at /etc/krb5.conf, and a private /var/tmp for the library's
// replay cache, in which the install itself lies. The coprocess's parameter
// file names the realm's host principal, the PAM service of the test, whose
// account rules admit or refuse everyone, and its log.

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/libs/sso/support/ChildProcess.h"
#include "tests/libs/sso/support/SsoLibLink.h"
#include "tests/libs/sso/support/TestRealm.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/rido/support/LauncherRun.h"
#include "tests/rido/support/LoopbackClient.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TestAccount.h"

namespace {

// What one client saw, from its JSON line.
struct Seen {
  std::string line;
  bool has(const std::string& part) const { return line.find(part) != std::string::npos; }
};

class SsoThroughTheLauncher : public testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "installs set-user-ID root";
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    std::string error;
    ASSERT_TRUE(realm.start(error)) << error;
    account.reset(new testsupport::TestAccount("rdss", "Wh1te-Tea-" + std::to_string(getpid())));
    password = "sso-fallback-" + std::to_string(getpid());
    link.reset(new ssotest::SsoLibLink());
    ASSERT_TRUE(link->point(GSS_REAL_LIB));

    // The private /var/tmp, with the install in it.
    varTmp = realm.dir + "/var-tmp";
    ASSERT_EQ(0, mkdir(varTmp.c_str(), 0755));
    ASSERT_EQ(0, chmod(varTmp.c_str(), 01777));
    std::string install = varTmp + "/rido-sso";
    ASSERT_EQ(0, mkdir(install.c_str(), 0755));
    ridotest::installFile(ridotest::builtLauncher(), install + "/Rido", 0, 0, 04755);
    ridotest::installFile(ridotest::builtCore(), install + "/Rido-core", 0, 0, 0755);
    ASSERT_EQ(0, mkdir((install + "/qel").c_str(), 0755));
    ASSERT_EQ(0, mkdir((install + "/qel/config.d").c_str(), 0755));
    parameterFile = install + "/qel/config.d/Rido-root";
    launcher = "/var/tmp/rido-sso/Rido";
  }

  void TearDown() override
  {
    run.reset();
    int st;
    while (waitpid(-1, &st, WNOHANG) > 0) {
    }
    pam.reset();
    link.reset();
    account.reset();
  }

  // Starts the launcher with the account rules of the PAM service given.
  void start(const char* accountRules)
  {
    // The run's own /var/tmp hides the build tree when it lies there.
    std::string pamModule = svrtest::pamModuleCopy();
    pam.reset(new svrtest::PamService(
        "sso", "auth required " + pamModule + " password=" + password + "\n" +
                   "account required " + pamModule + accountRules + "\n"));
    std::ofstream(parameterFile) << "KerberosPrincipalName=host/sso.test@" << realm.name << "\n"
                                 << "PamApplicationName=" << pam->name << "\n"
                                 << "Log=*:stderr:30\n"
                                 << "LogDir=/var/tmp\n";
    ridotest::RunSpec spec = ridotest::rfbFrontSpec(launcher, account->uid, account->gid);
    spec.binds = {{link->directory(), "/etc/qel"},
                  {realm.krb5Conf, "/etc/krb5.conf"},
                  {varTmp, "/var/tmp"}};
    run.reset(new ridotest::Run(spec));
    std::string line = run->waitForLine("rfb: ");
    port = ridotest::listeningPort(line);
    ASSERT_NE(0, port) << line << run->stderrText;
    // The security types begin with the RA2 exchange, which needs the
    // server's key.
    run->write("generateprivatekey\n");
    EXPECT_EQ("generateprivatekey: new key", run->waitForLine("generateprivatekey:"))
        << run->stderrText;
  }

  // Runs the client with the arguments, with or without the realm's
  // ticket; its JSON line.
  Seen client(std::vector<std::string> args, bool withTicket = true)
  {
    std::vector<std::string> argv = {"/usr/bin/python3", clientScript(), std::to_string(port),
                                     "--initiator", GSS_INITIATOR, "--user", account->name,
                                     "--password-env", "SSO_PASSWORD"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = realm.clientEnv();
    if (!withTicket)
      env[2] = "KRB5CCNAME=FILE:" + realm.dir + "/no-such-cache";
    env.push_back("SSO_PASSWORD=" + password);
    ssotest::ChildProcess c;
    Seen seen;
    std::string log = realm.dir + "/client.log";
    EXPECT_TRUE(c.start(argv, env, log));
    bool said = c.readLine(seen.line);
    int status = c.wait();
    if (!said || status != 0) {
      ADD_FAILURE() << "client status " << status << ": " << seen.line << "\n"
                    << testsupport::readFile(log) << run->stderrText;
    }
    return seen;
  }

  static std::string clientScript()
  {
    const char* top = std::getenv("RIDO_SOURCE_DIR");
    return std::string(top ? top : ".") + "/tests/libs/sso/client/sso_client.py";
  }

  // The core's next line about an RFB client.
  std::string clientLine() { return run->waitForLine("rfb: 127.0.0.1::"); }

  // The coprocess still answers a request that it alone serves.
  void expectCoprocessServing()
  {
    run->write("generateprivatekey\n");
    std::string line = run->waitForLine("generateprivatekey:");
    EXPECT_EQ(0u, line.find("generateprivatekey: ")) << line << run->stderrText;
  }

  ssotest::TestRealm realm;
  std::unique_ptr<testsupport::TestAccount> account;
  std::string password;
  std::unique_ptr<ssotest::SsoLibLink> link;
  std::unique_ptr<svrtest::PamService> pam;
  std::string varTmp;
  std::string parameterFile;
  std::string launcher;
  std::unique_ptr<ridotest::Run> run;
  int port = 0;
};

const char* const attempt = "\"attempt Kerberos host/sso.test@SSO.TEST\"";

TEST_F(SsoThroughTheLauncher, TicketHoldersAuthenticateOthersFallBack)
{
  start("");
  std::string alice = ": authenticated alice";
  std::string owner = ": authenticated " + account->name;

  // With a ticket, over the 128- and 256-bit types and over RFB 5 method 4
  // in an RA4 suite: the local account that the principal maps to, not the
  // principal.
  std::string firstToken;
  for (std::vector<std::string> route : {std::vector<std::string>{"--type", "SSOr_128"},
                                         {"--type", "SSOne_256"},
                                         {"--route", "method", "--suite", "0x0202"}}) {
    SCOPED_TRACE(route.back());
    if (route[0] == "--type")
      route.insert(route.begin(), {"--route", "type"});
    Seen s = client(route);
    EXPECT_TRUE(s.has(std::string("\"events\": [") + attempt + ", \"reply\", \"success\"]"))
        << s.line;
    EXPECT_TRUE(s.has("\"outcome\": \"accepted\"")) << s.line << run->stderrText;
    EXPECT_NE(std::string::npos, clientLine().find(alice));
    if (firstToken.empty()) {
      size_t at = s.line.find("\"tokens\": [\"");
      ASSERT_NE(std::string::npos, at) << s.line;
      firstToken = s.line.substr(at + 12, s.line.find('"', at + 12) - at - 12);
    }
  }

  // Without a ticket the client gives the package up and logs in with its
  // password (RFB 5: the method ends, and user name and password is offered
  // next); a garbage or replayed token fails the package, and the password
  // follows.
  const std::vector<std::string> type = {"--route", "type", "--type", "SSOr_256"};
  const std::vector<std::string> method = {"--route", "method", "--suite", "0x0303"};
  struct Case {
    const char* what;
    std::vector<std::string> route;
    std::vector<std::string> args;
    bool withTicket;
    const char* events;
  } cases[] = {
      {"no ticket", type, {}, false, "\"give up\", \"end\"]"},
      {"no ticket, RFB 5", method, {}, false, "\"give up\", \"end\", \"password\"]"},
      {"garbage", type, {"--token-hex", std::string(64, 'a')}, true, "\"failure\", \"end\"]"},
      {"replay", type, {"--token-hex", firstToken}, true, "\"failure\", \"end\"]"},
      {"replay, RFB 5",
       method,
       {"--token-hex", firstToken},
       true,
       "\"failure\", \"end\", \"password\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.route;
    args.insert(args.end(), c.args.begin(), c.args.end());
    Seen s = client(args, c.withTicket);
    EXPECT_TRUE(s.has(std::string("\"events\": [") + attempt + ", " + c.events)) << s.line;
    EXPECT_TRUE(s.has("\"outcome\": \"accepted\"")) << s.line << run->stderrText;
    EXPECT_NE(std::string::npos, clientLine().find(owner));
  }
  EXPECT_NE(std::string::npos, run->stderrText.find("SSO retrying: accept_sec_context: "))
      << run->stderrText;
  expectCoprocessServing();
  EXPECT_EQ(0, run->finish()) << run->stderrText;
}

TEST_F(SsoThroughTheLauncher, AnAccountThatTheRulesRefuseIsNotLoggedInBySingleSignOn)
{
  start(" deny");
  // The package fails (the refusal comes before the acceptor's reply is
  // sent), then the fall-back or the password method, which the same rules
  // refuse.
  for (const char* route : {"type", "method"}) {
    SCOPED_TRACE(route);
    bool type = route == std::string("type");
    Seen s = client({"--route", route, type ? "--type" : "--suite", type ? "SSOr_256" : "0x0202"});
    std::string after = type ? "]" : ", \"password\"]";
    EXPECT_TRUE(s.has(std::string("\"events\": [") + attempt + ", \"failure\", \"end\"" + after))
        << s.line;
    EXPECT_TRUE(s.has("\"outcome\": \"refused\"")) << s.line;
    EXPECT_NE(std::string::npos, clientLine().find(": closed: "));
  }
  EXPECT_NE(std::string::npos,
            run->stderrText.find("SSO failed: [AuthFailure] Account not valid for logon"))
      << run->stderrText;
  expectCoprocessServing();
  EXPECT_EQ(0, run->finish()) << run->stderrText;
}

}  // namespace
