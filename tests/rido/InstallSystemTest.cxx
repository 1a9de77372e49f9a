// The build's install rule, run as an administrator runs it: `cmake
// --install` into a fresh prefix, and the launcher installed there started by
// an unprivileged account.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rido/support/LauncherRun.h"
#include "tests/support/Files.h"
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

// `cmake --install` of this build into prefix, with more arguments, staged
// under destDir when it is not empty; its exit status and what it wrote on
// standard output and error.
struct Installed {
  int status;
  std::string output;
};
Installed cmakeInstall(const std::string& prefix, std::vector<std::string> more = {},
                       const std::string& destDir = "")
{
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", "/usr/bin/env"};
  if (!destDir.empty())
    argv.push_back("DESTDIR=" + destDir);
  for (const char* a : {RIDO_CMAKE_COMMAND, "--install", RIDO_BUILD_DIR, "--prefix"})
    argv.push_back(a);
  argv.push_back(prefix);
  argv.insert(argv.end(), more.begin(), more.end());
  Installed out;
  out.output = testsupport::runProgram(argv, "", &out.status);
  return out;
}

// The files below top (top included) with the set-user-ID bit, by lstat.
std::vector<std::string> setUserIdFiles(const std::string& top)
{
  std::vector<std::string> found;
  std::set<std::string> all = tree(top);
  all.insert("");
  for (const std::string& rel : all) {
    std::string path = rel.empty() ? top : top + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && (st.st_mode & S_ISUID))
      found.push_back(path);
  }
  return found;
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
  ASSERT_EQ(0, cmakeInstall(prefix->path).status);
  // Nothing but the launcher: a real X server core takes the name beside it.
  EXPECT_EQ((std::set<std::string>{"bin", "bin/Rido"}), tree(prefix->path));
  std::string launcher = prefix->file("bin/Rido");
  struct stat st;
  ASSERT_EQ(0, stat(launcher.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0u, st.st_gid);
  EXPECT_EQ(04755u, st.st_mode & 07777u);

  ASSERT_EQ(0, cmakeInstall(prefix->path, {"--component", "standin-core"}).status);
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

TEST_F(CmakeInstall, GoesOnlyWhereNobodyButRootCanChangeTheLaunchersDirectories)
{
  testsupport::TestAccount account("rdin", "Blue-Kettle-" + std::to_string(getpid()));
  const std::string uid = std::to_string(account.uid);
  const std::string top = prefix->path;
  auto makeDir = [&](const std::string& path, mode_t mode, uid_t owner) {
    ASSERT_EQ(0, mkdir(path.c_str(), mode));
    ASSERT_EQ(0, chmod(path.c_str(), mode));
    ASSERT_EQ(0, chown(path.c_str(), owner, owner == 0 ? 0 : account.gid));
  };

  struct Refused {
    const char* name;
    std::string prefix;
    std::string why;
  } refused[] = {
      {"bin of the account's", top + "/own-bin",
       top + "/own-bin/bin is owned by user " + uid + ", not root"},
      // Sticky is not enough for the directory that holds the launcher.
      {"bin that anyone may write", top + "/open-bin",
       top + "/open-bin/bin is writable by its group and others"},
      {"prefix of the account's", top + "/own-prefix",
       top + "/own-prefix is owned by user " + uid + ", not root"},
      {"link at the launcher's name", top + "/link", top + "/link/bin/Rido is a symbolic link"},
  };
  makeDir(top + "/own-bin", 0755, 0);
  makeDir(top + "/own-bin/bin", 0755, account.uid);
  makeDir(top + "/open-bin", 0755, 0);
  makeDir(top + "/open-bin/bin", 01777, 0);
  makeDir(top + "/own-prefix", 0755, account.uid);
  makeDir(top + "/own-prefix/bin", 0755, 0);
  makeDir(top + "/link", 0755, 0);
  makeDir(top + "/link/bin", 0755, 0);
  // The account's own program, which an install must never make root's.
  const std::string victim = top + "/victim";
  const std::string victimText = "#!/bin/sh\nexec /bin/sh\n";
  testsupport::writeFile(victim, victimText, 0755);
  ASSERT_EQ(0, chown(victim.c_str(), account.uid, account.gid));
  // With the built launcher's times, which its owner may give it, the
  // link's target passes with CMake for an up-to-date copy, which it leaves
  // in place.
  struct stat built;
  ASSERT_EQ(0, stat(RIDO_LAUNCHER_EXE, &built));
  const struct timespec times[2] = {built.st_atim, built.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, victim.c_str(), times, 0));
  ASSERT_EQ(0, symlink(victim.c_str(), (top + "/link/bin/Rido").c_str()));
  if (HasFatalFailure())
    return;

  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    Installed got = cmakeInstall(r.prefix);
    EXPECT_NE(0, got.status) << got.output;
    EXPECT_NE(std::string::npos,
              got.output.find("\nRido cannot be installed set-user-ID root: " + r.why + "\n"))
        << got.output;
    // Refused before CMake copied anything into the directory.
    struct stat st;
    EXPECT_FALSE(lstat((r.prefix + "/bin/Rido").c_str(), &st) == 0 && S_ISREG(st.st_mode));
  }
  EXPECT_EQ(std::vector<std::string>(), setUserIdFiles(top));
  struct stat st;
  ASSERT_EQ(0, lstat(victim.c_str(), &st));
  EXPECT_EQ(account.uid, st.st_uid);
  EXPECT_EQ(account.gid, st.st_gid);
  EXPECT_EQ(S_IFREG | 0755u, st.st_mode);
  EXPECT_EQ(victimText, testsupport::readFile(victim));
  char link[PATH_MAX] = "";
  EXPECT_EQ(static_cast<ssize_t>(victim.size()),
            readlink((top + "/link/bin/Rido").c_str(), link, sizeof(link) - 1));
  EXPECT_EQ(victim, link);

  // Staged installs: DESTDIR, fresh, under a directory of root's and under
  // the sticky /tmp.
  TempDir sticky("rido-e2e-stage");
  ASSERT_EQ(0, chmod(sticky.path.c_str(), 0755));
  for (const std::string& destDir : {top + "/stage", sticky.path + "/stage"}) {
    SCOPED_TRACE(destDir);
    Installed got = cmakeInstall("/usr/local", {}, destDir);
    ASSERT_EQ(0, got.status) << got.output;
    std::string launcher = destDir + "/usr/local/bin/Rido";
    ASSERT_EQ(0, lstat(launcher.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0u, st.st_gid);
    EXPECT_EQ(04755u, st.st_mode & 07777u);
    EXPECT_EQ(std::vector<std::string>{launcher}, setUserIdFiles(destDir));
    ASSERT_EQ(0, stat((destDir + "/usr/local/bin").c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH));
  }
}
