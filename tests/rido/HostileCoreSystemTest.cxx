// A core of the user's own behind the set-user-ID launcher, speaking the
// coprocess's channel directly (tests/rido/hostile): it fills every live
// place with phases that have their keys and keeps each of them busy with a
// byte every few seconds. Their deadline still ends them, and newcomers get
// in again.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libs/svr/SecIpcPhases.h"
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

}  // namespace
