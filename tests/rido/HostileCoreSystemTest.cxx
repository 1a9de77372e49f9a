// A core of the user's own behind the set-user-ID launcher, speaking the
// coprocess's channel directly (tests/rido/hostile): it fills every live
// place with phases that have their keys and keeps each of them busy with a
// byte every few seconds. Their deadline still ends them, and newcomers get
// in again.
//
// With single sign-on set up as its system tests set it up, the core opens
// single sign-on phases that each send most of the longest token and then
// nothing: what the coprocess holds of those tokens at once stays within
// its byte budget.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libs/svr/SecIpcPhases.h"
#include "tests/libs/sso/support/SsoLibLink.h"
#include "tests/libs/sso/support/TestRealm.h"
#include "tests/rido/support/LauncherRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"

namespace {

TEST(HostileCoreSystem, KeyedPhasesThatFillEveryPlaceEndAtTheirDeadlineAndNewcomersGetIn)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "installs set-user-ID root";
  // The coprocess comes back to this process when the core ends.
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
  testsupport::TestAccount account("rdhc", "Bl4ck-Tea-" + std::to_string(getpid()));
  testsupport::TempDir install("/var/tmp", "rido-hostile-", 0755);
  std::string launcher = install.path + "/Rido";
  ridotest::installFile(ridotest::builtLauncher(), launcher, 0, 0, 04755);
  ridotest::installFile(RIDO_HOSTILE_CORE_EXE, install.path + "/Rido-core", 0, 0, 0755);

  // A byte every 5 s; the core gives up 300 s after its start, far beyond
  // the deadline of its last phase on a loaded machine.
  ridotest::RunSpec spec = ridotest::rfbFrontSpec(launcher, account.uid, account.gid);
  spec.argv = {launcher, std::to_string(svr::secIpcMaxPhases), "5", "300"};
  spec.seconds = 2 * testsupport::childSeconds;
  ridotest::Run run(spec);
  EXPECT_EQ(0, run.finish()) << run.stdoutText << run.stderrText;
  std::string keyed = "keyed " + std::to_string(svr::secIpcMaxPhases) + " of ";
  EXPECT_NE(std::string::npos, run.stdoutText.find(keyed)) << run.stdoutText;
  // While they were all live, a newcomer was turned away.
  EXPECT_NE(std::string::npos,
            run.stdoutText.find("refused: Too many connections in their security phase"))
      << run.stdoutText;

  // Each ended no sooner than its deadline, counted from its request.
  size_t at = run.stdoutText.find("ended ");
  ASSERT_NE(std::string::npos, at) << run.stdoutText;
  int ended = 0, of = 0;
  double first = 0, median = 0, last = 0;
  ASSERT_EQ(5, sscanf(run.stdoutText.c_str() + at, "ended %d of %d: after %lf/%lf/%lf", &ended,
                      &of, &first, &median, &last))
      << run.stdoutText;
  EXPECT_EQ(ended, of);
  EXPECT_GE(first, 120.0) << run.stdoutText;
  RecordProperty("firstEndMs", static_cast<int>(first * 1000));
  RecordProperty("lastEndMs", static_cast<int>(last * 1000));
  int st;
  while (waitpid(-1, &st, WNOHANG) > 0) {
  }
}

TEST(HostileCoreSystem, PartialSingleSignOnTokensHeldAtOnceStayWithinTheBytesBudget)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "installs set-user-ID root";
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
  ssotest::TestRealm realm;
  std::string error;
  ASSERT_TRUE(realm.start(error)) << error;
  testsupport::TestAccount account("rdhs", "Gr33n-Tea-" + std::to_string(getpid()));
  ssotest::SsoLibLink link;
  ASSERT_TRUE(link.point(GSS_REAL_LIB));
  // The library's replay cache goes to a private /var/tmp, in which the
  // install lies.
  std::string varTmp = realm.dir + "/var-tmp";
  ASSERT_EQ(0, mkdir(varTmp.c_str(), 0755));
  ASSERT_EQ(0, chmod(varTmp.c_str(), 01777));
  std::string install = varTmp + "/rido-hostile";
  ASSERT_EQ(0, mkdir(install.c_str(), 0755));
  ridotest::installFile(ridotest::builtLauncher(), install + "/Rido", 0, 0, 04755);
  ridotest::installFile(RIDO_HOSTILE_CORE_EXE, install + "/Rido-core", 0, 0, 0755);
  ASSERT_EQ(0, mkdir((install + "/qel").c_str(), 0755));
  ASSERT_EQ(0, mkdir((install + "/qel/config.d").c_str(), 0755));
  std::ofstream(install + "/qel/config.d/Rido-root")
      << "KerberosPrincipalName=host/sso.test@" << realm.name << "\n"
      << "Log=*:stderr:0\n";

  // 60 KiB of each token, which the token's reader takes off the client's
  // bytes as they come; every place keeps its floor in the budget, so the
  // rest leaves room for at most about 40 such phases. Twice as many try, which
  // without their tokens counted would all hold theirs.
  const long sent = 60 * 1024;
  const long pool = svr::secIpcMaxHeldBytes - svr::secIpcMaxPhases * svr::secIpcPhaseFloorBytes;
  const int count = static_cast<int>(2 * pool / (sent - svr::secIpcPhaseFloorBytes));
  std::string launcher = "/var/tmp/rido-hostile/Rido";
  ridotest::RunSpec spec = ridotest::rfbFrontSpec(launcher, account.uid, account.gid);
  spec.argv = {launcher, std::to_string(count), "sso", std::to_string(sent)};
  spec.binds = {{link.directory(), "/etc/qel"}, {realm.krb5Conf, "/etc/krb5.conf"},
                {varTmp, "/var/tmp"}};
  spec.seconds = 2 * testsupport::childSeconds;
  ridotest::Run run(spec);
  EXPECT_EQ(0, run.finish()) << run.stdoutText << run.stderrText;
  int holding = 0, of = 0;
  size_t at = run.stdoutText.find("sso: ");
  ASSERT_NE(std::string::npos, at) << run.stdoutText << run.stderrText;
  ASSERT_EQ(2, sscanf(run.stdoutText.c_str() + at, "sso: %d of %d hold", &holding, &of))
      << run.stdoutText;
  EXPECT_EQ(count, of);
  EXPECT_GE(holding, 1) << run.stdoutText;
  // The live phases' token bytes, beside the floors of the places that no
  // phase holds.
  EXPECT_LE(holding * sent,
            svr::secIpcMaxHeldBytes - (svr::secIpcMaxPhases - holding) * svr::secIpcPhaseFloorBytes)
      << run.stdoutText;
  RecordProperty("holding", holding);
  int st;
  while (waitpid(-1, &st, WNOHANG) > 0) {
  }
}

}  // namespace
