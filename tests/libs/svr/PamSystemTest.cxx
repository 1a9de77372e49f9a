// Real libpam with service files made for the test: pam_unix against a
// temporary user, and the test module for the conversation cases.

#include <gtest/gtest.h>

#include <string>

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/String.h"
#include "libs/svr/unix/PamConversation.h"
#include "libs/svr/unix/UacPamDirect.h"
#include "libs/svr/unix/UpcPamDirect.h"
#include "libs/svr/unix/DirectChecks.h"
#include "libs/svr/unix/UpcUnix.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/support/TestAccount.h"
#include "tests/support/RecordingLogger.h"

using svrtest::contains;
using testsupport::LogCapture;
using testsupport::testLogger;

namespace {

// A service file cannot name a module whose path holds white space, as the
// build tree's may.
std::string module()
{
  return svrtest::pamModuleCopy();
}

class PamSystemTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root";
  }

  // Runs the Direct PAM check for `user` against a service of its own.
  bool check(const std::string& contents, std::string& user, const char* password,
             bool accountCheck = true)
  {
    svrtest::PamService service("svc", contents);
    svr::UpcPamDirect pam;
    pam.setService(service.name.c_str());
    pam.accountCheck = accountCheck;
    char* name = plat::strDup(user.c_str());
    bool ok = pam.check(name, password);
    user = name;
    delete[] name;
    return ok;
  }

  std::vector<std::string> logLines() { return testLogger().textsOf("PamConversation"); }
};

}  // namespace

TEST_F(PamSystemTest, PamUnixWithARealUser)
{
  testsupport::TestAccount account("rdvt", "Corr3ct-horse");
  std::string unixStack =
      "auth required pam_unix.so nodelay\naccount required pam_unix.so\n";
  std::string user = account.name;
  EXPECT_TRUE(check(unixStack, user, "Corr3ct-horse"));
  EXPECT_EQ(user, account.name);

  LogCapture capture("*:test:110");
  EXPECT_FALSE(check(unixStack, user, "wrong"));
  EXPECT_TRUE(svrtest::anyContains(logLines(), "Failed PAM 'auth' rules: "));

  // A refusal by PAM is final: the password file is not consulted.
  svrtest::PamService service("unix", unixStack);
  plat::Configuration::global().setParam("PamApplicationName", service.name.c_str(), 0);
  svr::useDirectChecks();
  svr::UpcUnix unix;
  char* name = plat::strDup(account.name.c_str());
  EXPECT_FALSE(unix.check(name, "wrong"));
  EXPECT_TRUE(unix.check(name, "Corr3ct-horse"));
  delete[] name;
  plat::Configuration::global().getParam("PamApplicationName")->unset(0, true);
  EXPECT_FALSE(contains(testLogger().textsOf("UpcUnix"), "using EtcPasswd authentication"));
}

TEST_F(PamSystemTest, AccountRules)
{
  std::string stack = "auth required " + module() + " password=pw\naccount required " + module() +
                      " deny\n";
  LogCapture capture("*:test:110");
  std::string user = "anyone";
  EXPECT_FALSE(check(stack, user, "pw", true));
  EXPECT_TRUE(svrtest::anyContains(logLines(), "Failed PAM 'account' rules: "));
  EXPECT_TRUE(check(stack, user, "pw", false));

  svrtest::PamService service("acct", stack);
  svr::UacPamDirect uac;
  uac.setService(service.name.c_str());
  char* name = plat::strDup("anyone");
  EXPECT_FALSE(uac.check(name, ""));
  EXPECT_TRUE(svrtest::anyContains(logLines(), "Failed PAM 'account' rules: "));
  delete[] name;

  svrtest::PamService open("open", "auth required " + module() + " password=pw\naccount required " +
                                       module() + "\n");
  uac.setService(open.name.c_str());
  name = plat::strDup("anyone");
  EXPECT_TRUE(uac.check(name, "ignored"));
  delete[] name;
}

TEST_F(PamSystemTest, ConversationCases)
{
  struct Case {
    const char* args;
    bool accepted;
    const char* logLine;  // a line that must appear, or null
  } cases[] = {
      {"mode=plain", true, nullptr},
      {"mode=infofirst", true, "PAM info: test module info"},
      {"mode=asktwice", false,
       "Password already sent - PAM configuration file probably needs examination"},
      {"mode=twoprompts", false, "Unsupported invocation of pamConv (2 prompts)"},
      // The conversation failed and handed nothing back: the module's own
      // refusal (7), not its complaint about leftover responses (26).
      {"mode=errormsg", false, "PAM error: test module error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    LogCapture capture("*:test:110");
    std::string user = "anyone";
    std::string stack = "auth required " + module() + " password=pw " + c.args + "\n";
    EXPECT_EQ(check(stack, user, "pw", false), c.accepted);
    if (c.logLine) {
      EXPECT_TRUE(contains(logLines(), c.logLine));
    }
    if (!c.accepted) {
      EXPECT_TRUE(svrtest::anyContains(logLines(), "(7)"));
    }
  }
}

TEST_F(PamSystemTest, UserNameThatPamSettlesOn)
{
  std::string user = "login";
  EXPECT_TRUE(
      check("auth required " + module() + " password=pw user=canonical\n", user, "pw", false));
  EXPECT_EQ(user, "canonical");

  // A name that PAM clears keeps the one that was checked.
  user = "login";
  EXPECT_TRUE(check("auth required " + module() + " password=pw user=-\n", user, "pw", false));
  EXPECT_EQ(user, "login");

  // The same name given back leaves the caller's string in place.
  svrtest::PamService service("same", "auth required " + module() + " password=pw user=login\n");
  svr::UpcPamDirect pam;
  pam.setService(service.name.c_str());
  pam.accountCheck = false;
  char* name = plat::strDup("login");
  char* before = name;
  EXPECT_TRUE(pam.check(name, "pw"));
  EXPECT_EQ(name, before);
  // A refusal never changes it either.
  EXPECT_FALSE(pam.check(name, "wrong"));
  EXPECT_EQ(name, before);
  delete[] name;
}
