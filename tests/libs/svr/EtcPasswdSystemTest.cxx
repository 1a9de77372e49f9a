// The password-file check against entries that hold real hashes. The
// entries come from a fixture file seen at /etc/passwd only inside a private
// mount namespace of a child process; the machine's file is never touched.

#include <crypt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib1/os/AppInfo.h"
#include "libs/svr/unix/PamConversation.h"
#include "libs/svr/unix/UpcEtcPasswdDirect.h"
#include "libs/svr/unix/DirectChecks.h"
#include "libs/svr/unix/UpcUnix.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/InChild.h"

namespace {

class EtcPasswdSystemTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root";
    fixtureDir.reset(new testsupport::TempDir("rdvtest-passwd"));
    fixture = fixtureDir->file("passwd");
    crypt_data data = {};
    std::string hash = crypt_r("Pa55word", "$6$rdvtestsalt$", &data);
    std::ifstream real("/etc/passwd");
    std::ofstream f(fixture);
    f << real.rdbuf();
    f << "rdvpwok:" << hash << ":3999001:100::/nonexistent:/usr/sbin/nologin\n"
      << "rdvpwx:x:3999002:100::/nonexistent:/usr/sbin/nologin\n"
      << "rdvpwnp:*NP*:3999003:100::/nonexistent:/usr/sbin/nologin\n"
      << "rdvpwempty::3999004:100::/nonexistent:/usr/sbin/nologin\n"
      << "rdvpwlocked:!" << hash << ":3999005:100::/nonexistent:/usr/sbin/nologin\n";
  }

  std::unique_ptr<testsupport::TempDir> fixtureDir;
  std::string fixture;
};

// "accepted", "refused" or the exception's text.
std::string outcome(svr::UserPasswdCheck& check, const char* user, const char* password)
{
  char* name = plat::strDup(user);
  std::string r;
  try {
    r = check.check(name, password) ? "accepted" : "refused";
  } catch (plat::Exception& e) {
    r = e.text;
  }
  delete[] name;
  return r;
}

}  // namespace

TEST_F(EtcPasswdSystemTest, ChecksTheHashInTheEntry)
{
  svrtest::SyslogListener log;
  int rc = testsupport::exitStatusInChild([&]() {
    svrtest::bindPrivately(fixture, "/etc/passwd");
    log.enterPrivateLog();
    os::AppInfo::setApp("rdvtest");
    struct Case {
      const char* user;
      const char* password;
      const char* outcome;
    } cases[] = {
        {"rdvpwok", "Pa55word", "accepted"},
        {"rdvpwok", "pa55word", "refused"},
        {"rdvpwok", "", "refused"},
        {"rdvpwx", "Pa55word", "Unable to get shadow password entry"},
        {"rdvpwnp", "Pa55word", "Unable to get shadow password entry"},
        // crypt cannot use an empty or locked field: a refusal, never a match
        {"rdvpwempty", "", "refused"},
        {"rdvpwempty", "x", "refused"},
        {"rdvpwlocked", "Pa55word", "refused"},
        {"rdvnosuch", "Pa55word", "refused"},
    };
    svr::UpcEtcPasswdDirect direct;
    int failures = 0;
    for (const Case& c : cases) {
      std::string got = outcome(direct, c.user, c.password);
      if (got != c.outcome) {
        std::fprintf(stderr, "%s/%s: got '%s', expected '%s'\n", c.user, c.password, got.c_str(),
                     c.outcome);
        failures++;
      }
    }
    // Without PAM, the system check falls back to the password file.
    svr::PamConversation::setLibrarySpec("/nonexistent/libpam.so.0");
    svr::useDirectChecks();
    svr::UpcUnix unix;
    if (outcome(unix, "rdvpwok", "Pa55word") != "accepted" ||
        outcome(unix, "rdvpwok", "wrong") != "refused") {
      std::fprintf(stderr, "fallback failed\n");
      failures++;
    }
    return failures;
  });
  EXPECT_EQ(rc, 0);

  // Only the failed lookup is recorded, with the lookup's text. Only this
  // test's own records: while the listener is the machine's /dev/log,
  // whatever else runs meanwhile logs there too.
  std::vector<std::string> records;
  for (const std::string& r : log.records()) {
    if (r.find("rdvtest[") != std::string::npos)
      records.push_back(r);
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rfind("<85>", 0), 0u) << records[0];
  EXPECT_NE(records[0].find("rdvtest["), std::string::npos) << records[0];
  EXPECT_NE(records[0].find(": user/password check failed: getpwnam(rdvnosuch): account not found"),
            std::string::npos)
      << records[0];
}
