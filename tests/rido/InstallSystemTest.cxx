// The build's install rule, run as an administrator runs it: `cmake
// --install` into a fresh prefix, and the launcher installed there started by
// an unprivileged account.

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rido/support/LauncherRun.h"
#include "tests/support/InChild.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"

using ridotest::RunSpec;
using testsupport::TempDir;

namespace {

// Every path below top, relative to it.
void listTree(const std::string& top, const std::string& rel, std::set<std::string>* out)
{
  DIR* d = opendir(rel.empty() ? top.c_str() : (top + "/" + rel).c_str());
  if (!d)
    return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..")
      continue;
    std::string sub = rel.empty() ? name : rel + "/" + name;
    out->insert(sub);
    listTree(top, sub, out);
  }
  closedir(d);
}

std::set<std::string> tree(const std::string& top)
{
  std::set<std::string> out;
  listTree(top, "", &out);
  return out;
}

// `cmake --install` of this build into prefix, with more arguments; its
// exit status.
int cmakeInstall(const std::string& prefix, std::vector<std::string> more = {})
{
  std::vector<std::string> argv = {RIDO_CMAKE_COMMAND, "--install", RIDO_BUILD_DIR, "--prefix",
                                   prefix};
  argv.insert(argv.end(), more.begin(), more.end());
  int status = -1;
  testsupport::runProgram(argv, "", &status);
  return status;
}

class CmakeInstall : public testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "installs set-user-ID root";
    // The coprocess comes back to this process when the core ends.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    // Named as the launcher tests' installs are, whose set-up removes those
    // that a killed run left behind.
    prefix.reset(new TempDir("/var/tmp", ("rido-e2e-" + std::to_string(getpid())).c_str(), 0755));
  }

  std::unique_ptr<TempDir> prefix;
};

}  // namespace

TEST_F(CmakeInstall, PutsTheLauncherSetUserIdRootInBinAndTheStandinCoreOnlyWhenAsked)
{
  ASSERT_EQ(0, cmakeInstall(prefix->path));
  // Nothing but the launcher: a real X server core takes the name beside it.
  EXPECT_EQ((std::set<std::string>{"bin", "bin/Rido"}), tree(prefix->path));
  std::string launcher = prefix->file("bin/Rido");
  struct stat st;
  ASSERT_EQ(0, stat(launcher.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0u, st.st_gid);
  EXPECT_EQ(04755u, st.st_mode & 07777u);

  ASSERT_EQ(0, cmakeInstall(prefix->path, {"--component", "standin-core"}));
  EXPECT_EQ((std::set<std::string>{"bin", "bin/Rido", "bin/Rido-core"}), tree(prefix->path));
  ASSERT_EQ(0, stat(prefix->file("bin/Rido-core").c_str(), &st));
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0755u, st.st_mode & 07777u);
  // The stand-in did not take the launcher's mode or owner away.
  ASSERT_EQ(0, stat(launcher.c_str(), &st));
  EXPECT_EQ(04755u, st.st_mode & 07777u);

  // The installation works as one: an account starts the launcher, whose
  // root coprocess checks the account's password for the core.
  testsupport::TestAccount account("rdin", "Blue-Kettle-" + std::to_string(getpid()));
  RunSpec spec;
  spec.path = launcher;
  spec.argv = {launcher, ":7"};
  spec.env = {"PATH=/usr/bin:/bin"};
  spec.uid = account.uid;
  spec.gid = account.gid;
  spec.privateRootHome = true;
  spec.privateRunDir = true;
  ridotest::Run run(spec);
  ASSERT_EQ("argv[0]: " + prefix->file("bin/Rido-core"), run.waitForLine("argv[0]:"))
      << run.stderrText;
  std::vector<pid_t> children = ridotest::childrenOf(run.pid);
  ASSERT_EQ(1u, children.size());
  EXPECT_EQ(std::vector<std::string>(4, "0"), ridotest::procStatus(children[0], "Uid"));
  run.write("upcpam " + account.name + "\n" + account.password + "\n");
  EXPECT_EQ("upcpam: accepted " + account.name, run.waitForLine("upcpam:"));
  EXPECT_EQ(0, run.finish()) << run.stderrText;
  EXPECT_EQ(0, testsupport::waitChild(children[0])) << run.stderrText;
}
