// The coprocess's credential verifier and account check over real libpam
// with service files of the test's own, the desktop owner's failure file in
// a private run directory, and the system log at a listener.

#include <gtest/gtest.h>
#include <unistd.h>

#include <crypt.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "lib1/os/AppInfo.h"
#include "lib1/plat/Configuration.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/svr/SSession.h"
#include "libs/svr/unix/CheckAccount.h"
#include "libs/svr/unix/DesktopOwner.h"
#include "libs/svr/unix/DirectChecks.h"
#include "libs/svr/unix/PamConversation.h"
#include "libs/svr/unix/RootSecUpv.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

// A service file cannot name a module whose path holds white space, as the
// build tree's may.
std::string module()
{
  return svrtest::pamModuleCopy();
}

class RootSecUpvSystemTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root";
    failures.reset(new svrtest::FailureFile());
    log.reset(new svrtest::SyslogListener());
  }

  // Runs body in a child that checks as the coprocess does, with the PAM
  // service and PamAccountCheck given.
  void asCoprocess(const std::string& service, const std::function<void()>& body,
                   const char* accountCheck = "1")
  {
    EXPECT_EQ(testsupport::runInChild([&] {
                log->enterPrivateLog();
                os::AppInfo::setApp("rdvtest-root");
                plat::Configuration::global().setParam("PamApplicationName", service.c_str(), 0);
                plat::Configuration::global().setParam("PamAccountCheck", accountCheck, 0);
                svr::useDirectChecks();
                svr::setDesktopOwnerUid(failures->uid);
                body();
              }),
              0);
  }

  // The verifier's own records, without those of the PAM modules and of
  // anything else that logs while the listener is the machine's /dev/log.
  std::vector<std::string> records()
  {
    std::vector<std::string> ours;
    for (const std::string& r : log->records())
      if (r.find("pam_") == std::string::npos && r.find("rdvtest-root[") != std::string::npos &&
          (r.find(": user ") != std::string::npos ||
           r.find(": authentication failure") != std::string::npos))
        ours.push_back(r);
    return ours;
  }

  std::unique_ptr<svrtest::FailureFile> failures;
  std::unique_ptr<svrtest::SyslogListener> log;
};

std::unique_ptr<rfb::SSession> verify(const char* user, const char* password)
{
  svr::RootSecUpv verifier;
  EXPECT_TRUE(verifier.usernameRequired(nullptr));
  EXPECT_TRUE(verifier.passwordRequired(nullptr));
  EXPECT_FALSE(verifier.passwordOptional());
  return std::unique_ptr<rfb::SSession>(verifier.verify(nullptr, user, password));
}

}  // namespace

TEST_F(RootSecUpvSystemTest, AcceptedWithTheCanonicalNameOrRefused)
{
  svrtest::PamService service("upv", "auth required " + module() + " password=pw user=canonical\n"
                                     "account required " + module() + "\n");
  asCoprocess(service.name, [] {
    std::unique_ptr<rfb::SSession> session = verify("login", "pw");
    ASSERT_NE(session, nullptr);
    auto* ours = dynamic_cast<svr::SSession*>(session.get());
    ASSERT_NE(ours, nullptr);
    EXPECT_STREQ(ours->getName(), "canonical");
    EXPECT_STREQ(ours->permissions.toString(), "d");
    EXPECT_TRUE(ours->accessAllowed());
    EXPECT_FALSE(ours->carriedFlag);
    EXPECT_FALSE(ours->localFlag);
    EXPECT_STREQ(ours->text, "");
  });
  EXPECT_EQ(failures->size(), 0);
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(svrtest::anyContains(recs, ": user canonical authenticated"));

  asCoprocess(service.name, [] { EXPECT_EQ(verify("login", "wrong"), nullptr); });
  EXPECT_EQ(failures->size(), 1);
  recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(svrtest::anyContains(recs, ": authentication failure"));
}

TEST_F(RootSecUpvSystemTest, BlacklistRefusesWithoutCheckingOrLogging)
{
  svrtest::PamService service("upvbl", "auth required " + module() + " password=pw\n"
                                       "account required " + module() + "\n");
  failures->fill(10);
  asCoprocess(service.name, [] {
    try {
      verify("login", "pw");
      ADD_FAILURE() << "not refused";
    } catch (rfb::AuthFailure& e) {
      EXPECT_STREQ(e.text, "Too many security failures");
      EXPECT_STREQ(e.type, "AuthFailure");
      EXPECT_EQ(e.flags, 13);
    }
  });
  EXPECT_EQ(failures->size(), 10);
  EXPECT_TRUE(records().empty());
}

TEST_F(RootSecUpvSystemTest, PasswordFileWhenPamIsMissing)
{
  testsupport::TempDir dir("rdvtest-upv");
  std::string fixture = dir.file("passwd");
  {
    crypt_data data = {};
    std::string hash = crypt_r("Pa55word", "$6$rdvtestsalt$", &data);
    std::ofstream f(fixture);
    f << "root:x:0:0:root:/root:/bin/sh\n"
      << "rdvpwok:" << hash << ":3999001:100::/nonexistent:/usr/sbin/nologin\n";
  }
  asCoprocess("roridivez", [&] {
    svrtest::bindPrivately(fixture, "/etc/passwd");
    svr::PamConversation::setLibrarySpec("/nonexistent/libpam.so.0");
    std::unique_ptr<rfb::SSession> session = verify("rdvpwok", "Pa55word");
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(session->getName(), "rdvpwok");
    EXPECT_EQ(verify("rdvpwok", "wrong"), nullptr);
    // No PAM, no account rules.
    EXPECT_TRUE(svr::checkAccount("rdvpwok"));
  });
  EXPECT_EQ(failures->size(), 1);
}

TEST_F(RootSecUpvSystemTest, UserNamesReachTheSystemLogEscaped)
{
  // A name that PAM accepts as it is, and one that the password file does
  // not know, each holding bytes that are no UTF-8 and the escape itself.
  svrtest::PamService service("upvesc", "auth required " + module() + " password=pw\n"
                                        "account required " + module() + "\n");
  asCoprocess(service.name, [] { EXPECT_NE(verify("ev\xc0il~x", "pw"), nullptr); });
  asCoprocess("roridivez", [] {
    svr::PamConversation::setLibrarySpec("/nonexistent/libpam.so.0");
    EXPECT_EQ(verify("rdv\xffnot known", "pw"), nullptr);
  });

  std::vector<std::string> ours;
  for (const std::string& r : log->records())
    if (r.find("rdvtest-root[") != std::string::npos && r.find("pam_") == std::string::npos)
      ours.push_back(r);
  EXPECT_TRUE(svrtest::anyContains(ours, ": user ev~M-@il~~x authenticated"));
  EXPECT_TRUE(svrtest::anyContains(
      ours, ": user/password check failed: getpwnam(rdv~M^?not known): account not found"));
  for (const std::string& r : ours) {
    std::string body = r.substr(r.find('>') + 1);
    for (char ch : body) {
      EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << r;
      EXPECT_LT(static_cast<unsigned char>(ch), 0x7f) << r;
    }
  }
}

TEST_F(RootSecUpvSystemTest, ControlCharactersInUserNamesNeverReachPam)
{
  // pam_warn logs the user name as it came, as modules do with a name they
  // do not know; the test module would accept any name with the password.
  svrtest::PamService service("upvctl", "auth required pam_warn.so\n"
                                        "auth required " + module() + " password=pw\n"
                                        "account required pam_warn.so\n"
                                        "account required " + module() + "\n");
  asCoprocess(service.name, [] {
    for (const std::string& name : svrtest::forgingUserNames) {
      EXPECT_EQ(verify(name.c_str(), "pw"), nullptr) << name;
      EXPECT_FALSE(svr::checkAccount(name.c_str())) << name;
    }
    EXPECT_NE(verify("login", "pw"), nullptr);
  });
  // Nor the password file, when PAM is missing.
  asCoprocess("roridivez", [] {
    svr::PamConversation::setLibrarySpec("/nonexistent/libpam.so.0");
    EXPECT_EQ(verify(svrtest::forgingUserNames[0].c_str(), "pw"), nullptr);
  });

  // Refused as wrong passwords are, and counted the same; the plain name
  // took its byte back.
  size_t refused = svrtest::forgingUserNames.size() + 1;
  EXPECT_EQ(failures->size(), static_cast<long long>(refused));
  std::vector<std::string> all = log->records();
  std::vector<std::string> failed;
  for (const std::string& r : all)
    if (r.find("rdvtest-root[") != std::string::npos && r.find("pam_") == std::string::npos &&
        r.find(": authentication failure") != std::string::npos)
      failed.push_back(r);
  EXPECT_EQ(failed.size(), refused);
  // PAM's records reach the listener (the plain name's), and nothing of
  // the others does.
  EXPECT_TRUE(svrtest::anyContains(all, "user=[login]"));
  EXPECT_FALSE(svrtest::anyContains(all, "forged"));
}

TEST_F(RootSecUpvSystemTest, CheckAccountAppliesTheAccountRules)
{
  svrtest::PamService deny("deny", "auth required " + module() + " password=pw\n"
                                   "account required " + module() + " deny\n");
  svrtest::PamService open("open", "auth required " + module() + " password=pw\n"
                                   "account required " + module() + "\n");
  asCoprocess(deny.name, [] { EXPECT_FALSE(svr::checkAccount("someone")); });
  asCoprocess(open.name, [] { EXPECT_TRUE(svr::checkAccount("someone")); });
  asCoprocess(deny.name, [] { EXPECT_TRUE(svr::checkAccount("someone")); }, "0");
  // Account checks are not password attempts: no failure file.
  EXPECT_EQ(failures->size(), -1);
}

TEST(RootSecUpvTest, NeedsTheDesktopOwner)
{
  EXPECT_EQ(testsupport::runInChild([] {
              svr::setDesktopOwnerUid(-1);
              EXPECT_THROW(svr::RootSecUpv(), plat::Exception);
            }),
            0);
}
