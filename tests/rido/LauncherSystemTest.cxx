// The set-user-ID install, end to end: the build's launcher installed root:root
// mode 04755 in a fresh root-owned directory with the stand-in core beside
// it, started as an unprivileged test account. The test process is the child
// subreaper, so the coprocess, which nothing in the product reaps, comes back
// to it when the core ends.

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/ioprio.h>
#include <linux/kcmp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rido/support/LauncherRun.h"
#include "tests/rido/support/PrivateCupsd.h"
#include "tests/support/InChild.h"
#include "tests/support/Files.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"

using ridotest::Outcome;
using ridotest::PrivateCupsd;
using ridotest::RunSpec;
using testsupport::TempDir;

namespace {

const char* const failureDir = "/var/run/roridivez-auth";

using testsupport::pidAlive;
using testsupport::shell;

// Install directories of earlier runs whose process is gone.
void removeStaleFixtures()
{
  if (DIR* d = opendir("/var/tmp")) {
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, "rido-e2e-", 9) == 0 && !pidAlive(std::atol(e->d_name + 9)))
        stale.push_back(std::string("/var/tmp/") + e->d_name);
    }
    closedir(d);
    for (const std::string& dir : stale)
      shell("rm -rf '" + dir + "'");
  }
}

std::string dirPrefix()
{
  return "rido-e2e-" + std::to_string(getpid());
}

class LauncherSetuid : public testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "installs set-user-ID root";
    removeStaleFixtures();
    // The coprocess comes back to this process when the core ends.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    account.reset(new testsupport::TestAccount("rdln", "Gr33n-Tea-" + std::to_string(getpid())));
    install.reset(new TempDir("/var/tmp", dirPrefix().c_str(), 0755));
    launcher = install->path + "/Rido";
    core = install->path + "/Rido-core";
    ridotest::installFile(ridotest::builtLauncher(), launcher, 0, 0, 04755);
    ridotest::installFile(ridotest::builtCore(), core, 0, 0, 0755);
  }

  void TearDown() override
  {
    reapAll();
    install.reset();
    account.reset();
  }

  RunSpec asUser(const std::string& path, std::vector<std::string> args) const
  {
    RunSpec s;
    s.path = path;
    s.argv = {path};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = {"PATH=/usr/bin:/bin"};
    s.uid = account->uid;
    s.gid = account->gid;
    s.privateRootHome = true;
    s.privateRunDir = true;
    return s;
  }

  // Every child that came back to the subreaper; their statuses.
  static std::vector<int> reapAll()
  {
    std::vector<int> statuses;
    int st;
    pid_t pid;
    while ((pid = waitpid(-1, &st, WNOHANG)) > 0)
      statuses.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    return statuses;
  }

  // The status of the next child that comes back to the subreaper, waiting
  // for it up to the children's deadline; -1 when none came.
  static int reapOne()
  {
    testsupport::Deadline deadline(testsupport::childSeconds);
    int st;
    pid_t pid;
    while ((pid = waitpid(-1, &st, WNOHANG)) == 0 && !deadline.passed())
      usleep(10000);
    if (pid <= 0) {
      ADD_FAILURE() << "no child came back within " << testsupport::childSeconds << " s";
      return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  // A run whose coprocess's child fails before its exec: the launcher ends
  // with the child's report (a line), and the core never runs.
  static void expectLaunchFails(const RunSpec& spec, const std::string& report)
  {
    Outcome o = ridotest::runToEnd(spec);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ(report + "\n", o.err);
    EXPECT_EQ("", o.out);
    EXPECT_EQ(1, reapOne()) << "the coprocess's child ended before its exec";
    EXPECT_EQ(std::vector<int>(), reapAll());
  }

  // A copy of the launcher owned by root with the mode.
  std::string copyTo(const std::string& dir, const char* name, mode_t mode) const
  {
    std::string path = dir + "/" + name;
    ridotest::installFile(ridotest::builtLauncher(), path, 0, 0, mode);
    return path;
  }

  std::unique_ptr<testsupport::TestAccount> account;
  std::unique_ptr<TempDir> install;
  std::string launcher;
  std::string core;
};

std::string afterPrefix(const std::string& line, const std::string& prefix)
{
  return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : "";
}

}  // namespace

TEST_F(LauncherSetuid, MainRoadFromTheCallerToTheCoprocessAndBack)
{
  struct Case {
    const char* tz;
    bool tzKept;
  } cases[] = {{"/etc/shadow", false}, {":Europe/Berlin", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    RunSpec spec = asUser(launcher, {":7", "-geometry", "1024x768"});
    // A hostile caller: everything that could make a root process read
    // files or load code of the caller's choosing.
    spec.env = {"LANG=C.UTF-8",
                "LC_ALL=C.UTF-8",
                "LC_MESSAGES=C",
                std::string("TZ=") + c.tz,
                "LD_PRELOAD=/nonexistent/evil.so",
                "LD_LIBRARY_PATH=/tmp/evil",
                "GCONV_PATH=/tmp/evil",
                "LOCPATH=/tmp/evil",
                "NLSPATH=/tmp/evil/%N",
                "HOSTALIASES=/tmp/evil/hosts",
                "LANGUAGE=../../../tmp/evil",
                "HOME=/tmp/evil",
                "ROOT_COPROCESS_FD=99",
                "PATH=/tmp/evil:/usr/bin:/bin"};
    ridotest::Run run(spec);
    ASSERT_NE("", run.waitForLine("ROOT_COPROCESS_FD:")) << run.stdoutText << run.stderrText;
    std::vector<std::string> report = testsupport::splitLines(run.stdoutText);
    std::string ids = std::to_string(account->uid);
    std::string gids = std::to_string(account->gid);
    std::vector<std::string> expected = {
        "argv[0]: " + core,
        "argv[1]: :7",
        "argv[2]: -geometry",
        "argv[3]: 1024x768",
        "uid: real " + ids + " effective " + ids + " saved " + ids,
        "gid: real " + gids + " effective " + gids + " saved " + gids,
    };
    ASSERT_GE(report.size(), expected.size() + 2);
    EXPECT_EQ(expected, std::vector<std::string>(report.begin(), report.begin() + expected.size()));
    std::string linkText = afterPrefix(report[expected.size()], "link: fd ");
    ASSERT_NE("", linkText) << report[expected.size()];
    EXPECT_EQ("ROOT_COPROCESS_FD: unset", report[expected.size() + 1]);

    // The core runs as the caller, cannot regain root, and holds the link.
    pid_t corePid = run.pid;
    EXPECT_EQ(std::vector<std::string>(4, ids), ridotest::procStatus(corePid, "Uid"));
    EXPECT_EQ(std::vector<std::string>{"0000000000000000"},
              ridotest::procStatus(corePid, "CapPrm"));
    EXPECT_EQ(std::vector<std::string>{"0000000000000000"},
              ridotest::procStatus(corePid, "CapEff"));
    EXPECT_EQ(0u, ridotest::fdTarget(corePid, std::atoi(linkText.c_str())).find("socket:"));

    // The coprocess: fully root, umask 022, standard input /dev/null, the
    // launcher's real path with its arguments, and only the locale
    // variables (and a TZ inside the time-zone database) at its exec.
    std::vector<pid_t> children = ridotest::childrenOf(corePid);
    ASSERT_EQ(1u, children.size());
    pid_t cop = children[0];
    EXPECT_EQ(std::vector<std::string>(4, "0"), ridotest::procStatus(cop, "Uid"));
    std::vector<std::string> gid = ridotest::procStatus(cop, "Gid");
    ASSERT_EQ(4u, gid.size());
    EXPECT_EQ("0", gid[0]);
    EXPECT_EQ("0", gid[1]);
    EXPECT_EQ(std::vector<std::string>{"0022"}, ridotest::procStatus(cop, "Umask"));
    EXPECT_EQ("/dev/null", ridotest::fdTarget(cop, 0));
    std::vector<std::string> cmdline = ridotest::procList(cop, "cmdline");
    ASSERT_EQ(4u, cmdline.size());
    EXPECT_EQ(launcher, cmdline[0]);
    EXPECT_EQ("-rootHelper", cmdline[1]);
    EXPECT_EQ(ids, cmdline[2]);
    EXPECT_EQ(0u, ridotest::fdTarget(cop, std::atoi(cmdline[3].c_str())).find("socket:"))
        << cmdline[3];
    std::vector<std::string> env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "LC_MESSAGES=C"};
    if (c.tzKept)
      env.push_back(std::string("TZ=") + c.tz);
    EXPECT_EQ(env, ridotest::procList(cop, "environ"));

    // A password check of a real account goes through the coprocess.
    run.write("upcpam " + account->name + "\n" + account->password + "\n");
    EXPECT_EQ("upcpam: accepted " + account->name, run.waitForLine("upcpam:"));
    run.write("upcpam " + account->name + "\nnot-" + account->password + "\n");
    EXPECT_EQ("upcpam: refused", run.waitForLine("upcpam:"));
    // The refusal was counted in the run's own blacklist directory.
    EXPECT_FALSE(testsupport::exists(std::string(failureDir) + "/" + ids));

    // The end of the core's input closes its end; the coprocess ends with
    // status 0 and comes back to this process.
    EXPECT_EQ(0, run.finish()) << run.stderrText;
    EXPECT_EQ(0, testsupport::waitChild(cop)) << run.stderrText;
    EXPECT_EQ(std::string::npos, run.stderrText.find("RootCoprocess")) << run.stderrText;
    EXPECT_EQ(std::string::npos, run.stdoutText.find(account->password));
  }
}

TEST_F(LauncherSetuid, StartsThroughPathAndSymbolicLinks)
{
  TempDir userDir("/var/tmp", dirPrefix().c_str(), 0755);
  ASSERT_EQ(0, chown(userDir.path.c_str(), account->uid, account->gid));
  std::string link = userDir.path + "/my-rido";
  ASSERT_EQ(0, symlink(launcher.c_str(), link.c_str()));

  RunSpec viaLink = asUser(link, {":2"});
  RunSpec viaPath = asUser(launcher, {":2"});
  viaPath.argv[0] = "Rido";
  viaPath.env = {"PATH=/nonexistent:" + install->path};
  // Root's directory below a sticky one of root's, as /var/tmp is: nobody
  // else can rename or remove it.
  TempDir sticky("/var/tmp", dirPrefix().c_str(), 01777);
  std::string stickyInstall = sticky.path + "/inst";
  ASSERT_EQ(0, mkdir(stickyInstall.c_str(), 0755));
  ridotest::installFile(ridotest::builtCore(), stickyInstall + "/Rido-core", 0, 0, 0755);
  RunSpec belowSticky = asUser(copyTo(stickyInstall, "Rido", 04755), {":2"});
  for (const RunSpec& spec : {viaLink, viaPath, belowSticky}) {
    Outcome o = ridotest::runToEnd(spec);
    std::string expectedCore = spec.path == belowSticky.path ? stickyInstall + "/Rido-core" : core;
    EXPECT_EQ(0, o.status) << spec.argv[0] << ": " << o.err;
    EXPECT_NE(std::string::npos, o.out.find("argv[0]: " + expectedCore + "\n")) << o.out;
    EXPECT_NE(std::string::npos, o.out.find("link: fd ")) << o.out;
    // The coprocess ends once it sees the core's end of the link close,
    // which may be after the core has ended.
    EXPECT_EQ(0, reapOne()) << "the coprocess ended with status 0";
    EXPECT_EQ(std::vector<int>(), reapAll()) << "and it was the only one";
  }
}

namespace {

// The "flags:" of /proc/<pid>/fdinfo/<fd>, -1 when it cannot be read.
long fdFlags(pid_t pid, int fd)
{
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(info, line)) {
    if (line.compare(0, 6, "flags:") == 0)
      return std::strtol(line.c_str() + 6, nullptr, 8);
  }
  return -1;
}

// The descriptors of a process other than 0-2 and the link's.
std::vector<std::pair<int, std::string>> extraFds(pid_t pid, int linkFd)
{
  std::vector<std::pair<int, std::string>> extra;
  for (const auto& fd : ridotest::fdList(pid)) {
    if (fd.first > 2 && fd.first != linkFd)
      extra.push_back(fd);
  }
  return extra;
}

}  // namespace

TEST_F(LauncherSetuid, AScriptCoreStartsAsABinaryOneDoes)
{
  // What a core needs to see, written by a shell script as the stand-in
  // core writes it; then it starts a child and waits for its input to end.
  const std::string report =
      "echo \"argv[0]: $0\"\n"
      "for a in \"$@\"; do echo \"arg: $a\"; done\n"
      // Through /proc/self, which a process may always read: after the
      // launcher's change of identity the kernel may make the core's first
      // image undumpable, and then no other process of the account (not
      // even a child of the shell) can read the shell's descriptors.
      "echo \"link: $ROOT_COPROCESS_FD $([ -S /proc/self/fd/$ROOT_COPROCESS_FD ] && echo socket)\"\n"
      "grep '^Uid:' /proc/$$/status\n"
      "sleep 300 &\n"
      "echo \"child: $!\"\n"
      "read line\n"
      "kill $!\n"
      "wait\n";
  const std::string script = install->path + "/core.sh";
  testsupport::writeFile(script, "#!/bin/sh\n" + report, 0755);
  // A core that a link places outside the checked directory, in one of
  // root's.
  TempDir elsewhere("/var/tmp", dirPrefix().c_str(), 0755);
  const std::string linkedScript = elsewhere.path + "/core.sh";
  testsupport::writeFile(linkedScript, "#!/bin/sh\n" + report, 0755);
  const std::string ids = std::to_string(account->uid);

  struct Case {
    const char* what;
    std::string target;  // of Rido-core: the file itself, or a link to it
    bool link;
    std::string argv0;   // the path that names the file, links resolved
  } cases[] = {
      {"a script in the checked directory", script, false, core},
      {"a script through a link", linkedScript, true, linkedScript},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, unlink(core.c_str()));
    if (c.link)
      ASSERT_EQ(0, symlink(c.target.c_str(), core.c_str()));
    else
      ASSERT_EQ(0, link(c.target.c_str(), core.c_str()));
    ridotest::Run run(asUser(launcher, {":7", "two words"}));
    pid_t child = std::atoi(afterPrefix(run.waitForLine("child: "), "child: ").c_str());
    std::vector<std::string> lines = testsupport::splitLines(run.stdoutText);
    ASSERT_EQ(6u, lines.size()) << run.stdoutText << run.stderrText;
    EXPECT_EQ("argv[0]: " + c.argv0, lines[0]);
    EXPECT_EQ("arg: :7", lines[1]);
    EXPECT_EQ("arg: two words", lines[2]);
    std::istringstream linkLine(afterPrefix(lines[3], "link: "));
    int linkFd = -1;
    std::string linkTarget;
    linkLine >> linkFd >> linkTarget;
    EXPECT_EQ("socket", linkTarget) << lines[3];
    EXPECT_EQ("Uid:\t" + ids + "\t" + ids + "\t" + ids + "\t" + ids, lines[4]);

    // The shell holds what the launcher handed over and the one descriptor
    // it reads the script from, which it opened itself by the path (not a
    // descriptor of the launcher's: those are O_PATH); what it starts holds
    // only what the launcher handed over, once it has loaded and sleeps.
    ASSERT_GT(child, 0) << lines[5];
    testsupport::Deadline deadline(testsupport::childSeconds);
    auto asleep = [child] {
      std::vector<std::string> stat = ridotest::procStat(child);
      return ridotest::procList(child, "cmdline") == std::vector<std::string>{"sleep", "300"} &&
             !stat.empty() && stat[0] == "S";
    };
    while (!asleep() && !deadline.passed())
      usleep(10000);
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{}), extraFds(child, linkFd));
    std::vector<std::pair<int, std::string>> shellFds = extraFds(run.pid, linkFd);
    ASSERT_EQ(1u, shellFds.size());
    EXPECT_EQ(c.argv0, shellFds[0].second);
    EXPECT_EQ(0, fdFlags(run.pid, shellFds[0].first) & O_PATH);

    run.closeInput();
    EXPECT_EQ(0, run.finish()) << run.stderrText;
    EXPECT_EQ("", run.stderrText);
    EXPECT_EQ(0, reapOne()) << "the coprocess ended with status 0";
    EXPECT_EQ(std::vector<int>(), reapAll());
  }

  // Where others may write, the path could name another file by the time
  // the interpreter opens it: a script there is refused, and the failure
  // names the first directory on its path that is not root's alone, and
  // why. A binary there still runs from the file that was checked.
  TempDir writable("/var/tmp", dirPrefix().c_str(), 0777);
  ASSERT_EQ(0, chmod(writable.path.c_str(), 0777));
  const std::string openBinary = writable.path + "/core";
  ridotest::installFile(ridotest::builtCore(), openBinary, 0, 0, 0755);
  TempDir groupWritable("/var/tmp", dirPrefix().c_str(), 0775);
  ASSERT_EQ(0, chmod(groupWritable.path.c_str(), 0775));
  TempDir othersWritable("/var/tmp", dirPrefix().c_str(), 0757);
  ASSERT_EQ(0, chmod(othersWritable.path.c_str(), 0757));
  TempDir users("/var/tmp", dirPrefix().c_str(), 0755);
  ASSERT_EQ(0, chown(users.path.c_str(), account->uid, account->gid));
  for (const TempDir* parent : {&writable, &users})
    ASSERT_EQ(0, mkdir((parent->path + "/roots").c_str(), 0755));
  const std::string uid = std::to_string(account->uid);
  struct Refused {
    std::string script;
    std::string why;
  } refused[] = {
      {writable.path + "/core.sh", writable.path + " is writable by its group and others"},
      {groupWritable.path + "/core.sh", groupWritable.path + " is writable by its group"},
      {othersWritable.path + "/core.sh", othersWritable.path + " is writable by others"},
      {users.path + "/core.sh", users.path + " is owned by user " + uid + ", not root"},
      // Above the last directory a sticky one would do.
      {writable.path + "/roots/core.sh",
       writable.path + " is writable by its group and others and not sticky"},
      {users.path + "/roots/core.sh", users.path + " is owned by user " + uid + ", not root"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.script);
    testsupport::writeFile(r.script, "#!/bin/sh\n" + report, 0755);
    ASSERT_EQ(0, unlink(core.c_str()));
    ASSERT_EQ(0, symlink(r.script.c_str(), core.c_str()));
    Outcome o = ridotest::runToEnd(asUser(launcher, {":7"}));
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("execv: Permission denied (13): " + r.why +
                  "; a script core runs by its path, which must be root's all the way down\n",
              o.err);
    EXPECT_EQ("", o.out);
    EXPECT_EQ(0, reapOne()) << "the coprocess saw the launcher's end close";
    EXPECT_EQ(std::vector<int>(), reapAll());
  }

  ASSERT_EQ(0, unlink(core.c_str()));
  ASSERT_EQ(0, symlink(openBinary.c_str(), core.c_str()));
  {
    ridotest::Run run(asUser(launcher, {":7"}));
    ASSERT_NE("", run.waitForLine("ROOT_COPROCESS_FD:")) << run.stdoutText << run.stderrText;
    EXPECT_EQ(0u, run.stdoutText.find("argv[0]: " + openBinary + "\n")) << run.stdoutText;
    for (const auto& fd : ridotest::fdList(run.pid))
      EXPECT_NE(openBinary, fd.second) << "descriptor " << fd.first;
    run.closeInput();
    EXPECT_EQ(0, run.finish()) << run.stderrText;
    EXPECT_EQ(0, reapOne()) << "the coprocess ended with status 0";
    EXPECT_EQ(std::vector<int>(), reapAll());
  }

  // A script whose interpreter is missing fails as any core that cannot
  // start does.
  ASSERT_EQ(0, unlink(core.c_str()));
  testsupport::writeFile(core, "#!/nonexistent/sh\n" + report, 0755);
  Outcome o = ridotest::runToEnd(asUser(launcher, {":7"}));
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("execv: No such file or directory (2)\n", o.err);
  EXPECT_EQ("", o.out);
  EXPECT_EQ(0, reapOne()) << "the coprocess saw the launcher's end close";
  EXPECT_EQ(std::vector<int>(), reapAll());
}

// The caller's standard error, which the coprocess logs to, is a pipe that
// the caller holds open, full, and never reads.
TEST_F(LauncherSetuid, TheCoprocessNeverWaitsOnAStandardErrorThatNobodyReads)
{
  int err[2];
  ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
  testsupport::fillUntilFull(err[1]);
  // Every check that PAM refuses is a line then.
  ridotest::writeCoprocessParameters(launcher, "Log=*:stderr:30\n");

  {
    RunSpec spec = asUser(launcher, {":7"});
    spec.stderrFd = err[1];
    ridotest::Run run(spec);
    ASSERT_NE("", run.waitForLine("ROOT_COPROCESS_FD:")) << run.stdoutText;
    // Each request is answered: the coprocess dropped its lines.
    const int requests = 20;
    for (int i = 0; i < requests; i++) {
      run.write("uacpam nobody-" + std::to_string(i) + "\n");
      ASSERT_EQ("uacpam: refused", run.waitForLine("uacpam:"));
    }
    const std::string refusal = "PamConversation: Failed PAM 'account' rules";
    std::string full = testsupport::readAvailable(err[0]);
    EXPECT_EQ(std::string::npos, full.find(refusal)) << "the pipe had room";

    // Once the caller reads again, the count comes first, once.
    run.write("uacpam nobody-after\n");
    ASSERT_EQ("uacpam: refused", run.waitForLine("uacpam:"));
    std::string flowing = testsupport::readAvailable(err[0], refusal);
    const std::string count = "lines that standard error could not take: ";
    size_t at = flowing.find(count);
    ASSERT_NE(std::string::npos, at) << flowing;
    EXPECT_GE(std::atoi(flowing.c_str() + at + count.size()), requests) << flowing;
    EXPECT_EQ(std::string::npos, flowing.find(count, at + 1)) << flowing;
    EXPECT_LT(at, flowing.find(refusal)) << flowing;

    // Full again; the core ends and the coprocess with it.
    testsupport::fillUntilFull(err[1]);
    run.closeInput();
    EXPECT_EQ(0, run.finish());
    EXPECT_EQ(0, reapOne()) << "the coprocess ended with its core";
  }

  // A core that ends inside a check message (the coprocess's last line is
  // the failed skip), and one that sends a check without its fields (the
  // coprocess's last words are "RootCoprocess: ..."), both with the pipe
  // still full.
  ASSERT_EQ(0, unlink(core.c_str()));
  testsupport::writeFile(core,
                         "#!/usr/bin/python3\n"
                         "import os, sys\n"
                         "link = int(os.environ['ROOT_COPROCESS_FD'])\n"
                         "if sys.argv[2] == 'inside':\n"
                         "    os.write(link, b'\\x80\\x40\\x06UpcPam')\n"
                         "else:\n"
                         "    os.write(link, b'\\x80\\x07\\x06UpcPam')\n",
                         0755);
  struct Case {
    const char* how;
    int status;
  } cases[] = {{"inside", 0}, {"fieldless", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    RunSpec spec = asUser(launcher, {":7", c.how});
    spec.stderrFd = err[1];
    ridotest::Run run(spec);
    EXPECT_EQ(0, run.finish()) << run.stdoutText;
    EXPECT_EQ(c.status, reapOne());
  }
  EXPECT_EQ(std::vector<int>(), reapAll());
  EXPECT_EQ(std::string::npos, testsupport::readAvailable(err[0]).find("RootCoprocess"));
  close(err[0]);
  close(err[1]);
}

TEST_F(LauncherSetuid, RefusesInstallationsItCannotTrust)
{
  // A directory that the caller owns, and one that everybody may write.
  TempDir userDir("/var/tmp", dirPrefix().c_str(), 0755);
  ASSERT_EQ(0, chown(userDir.path.c_str(), account->uid, account->gid));
  TempDir openDir("/var/tmp", dirPrefix().c_str(), 0777);
  ridotest::installFile(ridotest::builtCore(), userDir.path + "/Rido-core", 0, 0, 0755);
  ridotest::installFile(ridotest::builtCore(), openDir.path + "/Rido-core", 0, 0, 0755);
  std::string hardLink = userDir.path + "/Rido";
  ASSERT_EQ(0, link(launcher.c_str(), hardLink.c_str()));
  std::string userCopy = copyTo(openDir.path, "Rido", 04755);

  TempDir noCoreDir("/var/tmp", dirPrefix().c_str(), 0755);
  std::string noCore = copyTo(noCoreDir.path, "Rido", 04755);

  // Root's own directory for the launcher, but under one that the caller
  // owns or that everybody may write without the sticky bit: either lets
  // the caller rename it and put another in its place.
  TempDir userParent("/var/tmp", dirPrefix().c_str(), 0755);
  ASSERT_EQ(0, chown(userParent.path.c_str(), account->uid, account->gid));
  TempDir openParent("/var/tmp", dirPrefix().c_str(), 0777);
  std::vector<std::string> underParents;
  for (const TempDir* parent : {&userParent, &openParent}) {
    std::string dir = parent->path + "/inst";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ridotest::installFile(ridotest::builtCore(), dir + "/Rido-core", 0, 0, 0755);
    underParents.push_back(copyTo(dir, "Rido", 04755));
  }
  // A sticky directory will do above the launcher's, not as its own: the
  // caller could add a configuration beside it.
  TempDir stickyOwn("/var/tmp", dirPrefix().c_str(), 01777);
  ridotest::installFile(ridotest::builtCore(), stickyOwn.path + "/Rido-core", 0, 0, 0755);
  std::string inSticky = copyTo(stickyOwn.path, "Rido", 04755);

  struct Case {
    const char* what;
    RunSpec spec;
    const char* err;
  };
  std::vector<Case> cases;
  for (const char* name : {"NotRido", "rido", "xRido", "RIDO"}) {
    cases.push_back(
        {"name without the prefix", asUser(copyTo(install->path, name, 04755), {}), "Bad argv0\n"});
  }
  // The prefix alone decides.
  RunSpec other = asUser(copyTo(install->path, "Rido-other", 04755), {"-rootHelper", "1000", "5"});
  cases.push_back({"any name with the prefix", other, "Must be fully root in rootHelper\n"});

  // argv[0] names another set-user-ID file than the one executed.
  RunSpec lying = asUser(launcher, {});
  lying.argv[0] = install->path + "/Rido-other";
  cases.push_back({"own path not the executed file", lying, "Bad argv0\n"});

  // Effective root without a set-user-ID file.
  RunSpec plain = asUser(copyTo(install->path, "Rido-plain", 0755), {});
  plain.euid = 0;
  cases.push_back({"not set-user-ID", plain, "Bad argv0\n"});

  cases.push_back({"hard link in the caller's directory", asUser(hardLink, {}), "Bad argv0\n"});
  cases.push_back({"copy in a directory everybody may write", asUser(userCopy, {}), "Bad argv0\n"});
  cases.push_back(
      {"below a directory of the caller's", asUser(underParents[0], {}), "Bad argv0\n"});
  cases.push_back(
      {"below a directory everybody may write", asUser(underParents[1], {}), "Bad argv0\n"});
  cases.push_back({"in a sticky directory", asUser(inSticky, {}), "Bad argv0\n"});
  cases.push_back({"rootHelper by the caller", asUser(launcher, {"-rootHelper", "1000", "5"}),
                   "Must be fully root in rootHelper\n"});
  cases.push_back(
      {"no core", asUser(noCore, {}), "Rido-core does not exist or is not executable\n"});

  for (const Case& c : cases) {
    Outcome o = ridotest::runToEnd(c.spec);
    EXPECT_EQ(1, o.status) << c.what;
    EXPECT_EQ(c.err, o.err) << c.what;
    EXPECT_EQ("", o.out) << c.what;
    EXPECT_EQ(std::vector<int>(), reapAll()) << c.what << ": no coprocess was started";
  }
}

namespace {

// /proc/<pid>/status's signal masks as numbers.
unsigned long long signalMask(pid_t pid, const char* name)
{
  std::vector<std::string> v = ridotest::procStatus(pid, name);
  return v.empty() ? ~0ULL : std::stoull(v[0], nullptr, 16);
}

unsigned long long bit(int sig)
{
  return 1ULL << (sig - 1);
}

std::string procFile(pid_t pid, const char* name)
{
  return testsupport::readFile("/proc/" + std::to_string(pid) + "/" + name);
}

// Whether a process with root's IDs, but without CAP_SYS_PTRACE in effect,
// may compare itself with the process (kcmp needs read access of the
// ptrace kind): it may unless the process is not dumpable.
bool inspectableWithoutPtraceCapability(pid_t pid)
{
  return testsupport::runInChild([pid] {
           __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
           __user_cap_data_struct data[2];
           if (syscall(SYS_capget, &header, data) != 0)
             _exit(2);
           data[CAP_SYS_PTRACE / 32].effective &= ~(1u << (CAP_SYS_PTRACE % 32));
           if (syscall(SYS_capset, &header, data) != 0)
             _exit(2);
           long rv = syscall(SYS_kcmp, getpid(), pid, KCMP_VM, 0, 0);
           _exit(rv >= 0 ? 0 : errno == EPERM ? 1 : 3);
         }) == 0;
}

}  // namespace

TEST_F(LauncherSetuid, TheCoprocessStartsFromACleanProcessState)
{
  // Everything a caller can hand on through exec: groups, ignored and
  // blocked signals, a working directory, an open descriptor, a timer slack
  // of seconds and the highest out-of-memory score.
  int passed[2];
  ASSERT_EQ(0, pipe2(passed, O_CLOEXEC));
  RunSpec spec = asUser(launcher, {":7"});
  spec.groups = {account->gid, 4, 27};
  spec.ignoredSignals = {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGUSR1};
  spec.blockedSignals = {SIGUSR2, SIGALRM, SIGCHLD};
  spec.cwd = install->path;
  spec.passFd = passed[0];
  spec.timerSlackNs = 10000000000UL;
  spec.oomScoreAdj = "1000";
  ridotest::Run run(spec);
  close(passed[0]);
  ASSERT_NE("", run.waitForLine("ROOT_COPROCESS_FD:")) << run.stdoutText << run.stderrText;
  std::vector<pid_t> children = ridotest::childrenOf(run.pid);
  ASSERT_EQ(1u, children.size());
  pid_t cop = children[0];
  pid_t corePid = run.pid;
  // The core may report before the coprocess has set itself up: one
  // answered request shows it reading its channel.
  run.write("getpublickey\n");
  ASSERT_NE("", run.waitForLine("getpublickey:")) << run.stdoutText << run.stderrText;

  // The caller's state did reach the core, which runs as the caller.
  std::string pipeTarget = ridotest::fdTarget(corePid, 3);
  ASSERT_EQ(0u, pipeTarget.find("pipe:")) << pipeTarget;
  ASSERT_EQ(3u, ridotest::procStatus(corePid, "Groups").size());
  ASSERT_EQ(bit(SIGINT), signalMask(corePid, "SigIgn") & bit(SIGINT));
  ASSERT_EQ("10000000000\n", procFile(corePid, "timerslack_ns"));
  ASSERT_EQ("1000\n", procFile(corePid, "oom_score_adj"));

  EXPECT_EQ(std::vector<std::string>(), ridotest::procStatus(cop, "Groups"));
  unsigned long long callerIgnored = 0;
  for (int sig : spec.ignoredSignals)
    callerIgnored |= bit(sig);
  EXPECT_EQ(0u, signalMask(cop, "SigIgn") & callerIgnored) << std::hex << signalMask(cop, "SigIgn");
  EXPECT_EQ(0u, signalMask(cop, "SigBlk")) << std::hex << signalMask(cop, "SigBlk");
  std::vector<std::string> stat = ridotest::procStat(cop);
  ASSERT_GE(stat.size(), 5u);
  EXPECT_EQ(std::to_string(cop), stat[3]) << "a session of its own";
  EXPECT_EQ("0", stat[4]) << "no controlling terminal";
  // The kernel's defaults.
  EXPECT_EQ("50000\n", procFile(cop, "timerslack_ns"));
  EXPECT_EQ("0\n", procFile(cop, "oom_score_adj"));
  char cwd[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(cop) + "/cwd").c_str(), cwd, sizeof(cwd) - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ("/", std::string(cwd, static_cast<size_t>(n)));
  std::vector<std::string> cmdline = ridotest::procList(cop, "cmdline");
  ASSERT_EQ(4u, cmdline.size());
  std::string fds;
  for (const auto& fd : ridotest::fdList(cop)) {
    fds += std::to_string(fd.first) + " -> " + fd.second + "\n";
    EXPECT_NE(pipeTarget, fd.second) << "the caller's descriptor " << fd.first;
  }
  EXPECT_EQ("/dev/null", ridotest::fdTarget(cop, 0)) << fds;
  EXPECT_EQ(0u, ridotest::fdTarget(cop, std::atoi(cmdline[3].c_str())).find("socket:")) << fds;

  // Not dumpable: a root process without the capability to trace cannot
  // look in, although it can look at this test process.
  EXPECT_TRUE(inspectableWithoutPtraceCapability(getpid()));
  EXPECT_FALSE(inspectableWithoutPtraceCapability(cop));

  close(passed[1]);
  EXPECT_EQ(0, run.finish()) << run.stderrText;
  EXPECT_EQ(0, testsupport::waitChild(cop)) << run.stderrText;
}

namespace {

// /proc/<pid>/limits as "name: soft hard" lines, in the kernel's order.
std::vector<std::string> limitsOf(pid_t pid)
{
  std::vector<std::string> lines;
  std::istringstream in(testsupport::readFile("/proc/" + std::to_string(pid) + "/limits"));
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    if (line.size() < 26)
      continue;
    std::string name = line.substr(0, 26);
    name.erase(name.find_last_not_of(' ') + 1);
    std::istringstream values(line.substr(26));
    std::string soft, hard;
    values >> soft >> hard;
    lines.push_back(name + ": " + soft + " " + hard);
  }
  return lines;
}

std::string limitText(rlim_t v)
{
  return v == RLIM_INFINITY ? "unlimited" : std::to_string(v);
}

// Whether this process may raise a hard limit (some containers withhold
// the capability even from root).
bool mayRaiseHardLimits()
{
  std::vector<std::string> eff = ridotest::procStatus(getpid(), "CapEff");
  return !eff.empty() && (std::stoull(eff[0], nullptr, 16) >> CAP_SYS_RESOURCE & 1) != 0;
}

// The limits a root service gets from the kernel, in the order of
// /proc/<pid>/limits, but no core file (it would hold the private key)
// and no more descriptors than select() can watch. Where hard limits
// cannot be raised, the hard limits of this process (which the caller
// inherits) cap them.
std::vector<std::string> coprocessLimits()
{
  struct Expected {
    const char* name;
    int resource;
    rlim_t soft;
    rlim_t hard;
  } table[] = {
      {"Max cpu time", RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY},
      {"Max file size", RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY},
      {"Max data size", RLIMIT_DATA, RLIM_INFINITY, RLIM_INFINITY},
      {"Max stack size", RLIMIT_STACK, 8 << 20, RLIM_INFINITY},
      {"Max core file size", RLIMIT_CORE, 0, 0},
      {"Max resident set", RLIMIT_RSS, RLIM_INFINITY, RLIM_INFINITY},
      {"Max processes", RLIMIT_NPROC, RLIM_INFINITY, RLIM_INFINITY},
      {"Max open files", RLIMIT_NOFILE, 1024, 1024},
      {"Max locked memory", RLIMIT_MEMLOCK, 8 << 20, 8 << 20},
      {"Max address space", RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY},
      {"Max file locks", RLIMIT_LOCKS, RLIM_INFINITY, RLIM_INFINITY},
      {"Max pending signals", RLIMIT_SIGPENDING, RLIM_INFINITY, RLIM_INFINITY},
      {"Max msgqueue size", RLIMIT_MSGQUEUE, 819200, 819200},
      {"Max nice priority", RLIMIT_NICE, 0, 0},
      {"Max realtime priority", RLIMIT_RTPRIO, 0, 0},
      {"Max realtime timeout", RLIMIT_RTTIME, RLIM_INFINITY, RLIM_INFINITY},
  };
  bool raise = mayRaiseHardLimits();
  std::vector<std::string> lines;
  for (const Expected& e : table) {
    struct rlimit own;
    getrlimit(e.resource, &own);
    rlim_t soft = raise ? e.soft : std::min(e.soft, own.rlim_max);
    rlim_t hard = raise ? e.hard : std::min(e.hard, own.rlim_max);
    lines.push_back(std::string(e.name) + ": " + limitText(soft) + " " + limitText(hard));
  }
  return lines;
}

// The coprocess of a run, once the core has reported; -1 (a failure) when
// the run did not get that far.
pid_t coprocessOf(ridotest::Run& run)
{
  if (run.waitForLine("ROOT_COPROCESS_FD:").empty()) {
    ADD_FAILURE() << run.stdoutText << run.stderrText;
    return -1;
  }
  std::vector<pid_t> children = ridotest::childrenOf(run.pid);
  if (children.size() != 1) {
    ADD_FAILURE() << children.size() << " children";
    return -1;
  }
  return children[0];
}

// Ends the core's input; both end with status 0.
void endRun(ridotest::Run& run, pid_t cop)
{
  run.closeInput();
  EXPECT_EQ(0, run.finish()) << run.stderrText;
  EXPECT_EQ(0, testsupport::waitChild(cop)) << run.stderrText;
}

}  // namespace

TEST_F(LauncherSetuid, TheCoprocessHasResourceLimitsOfItsOwn)
{
  // A caller's low limits, and one it raised: a file-size limit below the
  // size of the key file, few descriptors, core dumps on.
  RunSpec spec = asUser(launcher, {":7"});
  for (int resource : {RLIMIT_CPU, RLIMIT_NOFILE, RLIMIT_STACK, RLIMIT_NPROC, RLIMIT_MSGQUEUE}) {
    struct rlimit own;
    ASSERT_EQ(0, getrlimit(resource, &own));
    rlim_t low = resource == RLIMIT_STACK ? 2 << 20 : resource == RLIMIT_CPU ? 60 : 64;
    spec.limits.push_back({resource, low, own.rlim_max});
  }
  spec.limits.push_back({RLIMIT_FSIZE, 1000, RLIM_INFINITY});
  spec.limits.push_back({RLIMIT_CORE, RLIM_INFINITY, RLIM_INFINITY});
  ridotest::Run run(spec);
  pid_t cop = coprocessOf(run);
  ASSERT_GT(cop, 0);

  EXPECT_EQ(limitsOf(cop), coprocessLimits());
  // The caller's limits did reach the core.
  std::vector<std::string> core = limitsOf(run.pid);
  EXPECT_TRUE(std::find(core.begin(), core.end(), "Max file size: 1000 unlimited") != core.end());

  // The key file is written whole, larger than the caller may write.
  run.write("generateprivatekey\n");
  EXPECT_EQ("generateprivatekey: new key", run.waitForLine("generateprivatekey:"))
      << run.stderrText;
  run.write("getpublickey\n");
  EXPECT_EQ(0u, run.waitForLine("getpublickey:").find("getpublickey: 2048 bits N "))
      << run.stdoutText << run.stderrText;
  struct stat st;
  ASSERT_EQ(0, stat(("/proc/" + std::to_string(cop) + "/root/root/.qel/rsaKeys/Rido-root.privatekey")
                        .c_str(),
                    &st));
  EXPECT_GT(st.st_size, 1000);
  endRun(run, cop);
}

TEST_F(LauncherSetuid, ACallersHardLimitThatRootCannotRaiseStopsTheLaunch)
{
  // Lowered for good by the caller: the coprocess raises it again where the
  // kernel lets root do so, and never runs under it otherwise.
  RunSpec spec = asUser(launcher, {":7"});
  spec.limits.push_back({RLIMIT_FSIZE, 1000, 1000});
  if (mayRaiseHardLimits()) {
    ridotest::Run run(spec);
    pid_t cop = coprocessOf(run);
    ASSERT_GT(cop, 0);
    EXPECT_EQ(limitsOf(cop), coprocessLimits());
    endRun(run, cop);
  }
  // Without the capability to raise it, the launch fails and names the
  // limit.
  spec.droppedCapabilities = {CAP_SYS_RESOURCE};
  expectLaunchFails(spec, "setrlimit(RLIMIT_FSIZE): Operation not permitted (1)");
}

namespace {

int ioPriorityOf(pid_t pid)
{
  return static_cast<int>(syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, pid));
}

// The coprocess of a run once it runs its own program, its set-up done;
// -1 (a failure) when it does not come to that.
pid_t setUpCoprocessOf(ridotest::Run& run)
{
  pid_t cop = -1;
  siginfo_t ended = {};
  testsupport::waitUntil([&run, &cop, &ended] {
    for (pid_t child : ridotest::childrenOf(run.pid)) {
      std::vector<std::string> args = ridotest::procList(child, "cmdline");
      if (args.size() == 4 && args[1] == "-rootHelper")
        cop = child;
    }
    return cop > 0 ||
           waitid(P_PID, static_cast<id_t>(run.pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           ended.si_pid == run.pid;
  });
  if (cop < 0) {
    run.finish();
    ADD_FAILURE() << "no coprocess: " << run.stderrText;
  }
  return cop;
}

cpu_set_t cpusOf(pid_t pid)
{
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(pid, sizeof(cpus), &cpus) != 0)
    ADD_FAILURE() << "sched_getaffinity(" << pid << "): " << strerror(errno);
  return cpus;
}

}  // namespace

TEST_F(LauncherSetuid, TheCoprocessRunsWithTheDefaultScheduling)
{
  // The caller gives itself the lowest priorities it can, on one CPU.
  RunSpec spec = asUser(launcher, {":7"});
  spec.path = "/usr/bin/taskset";
  spec.argv = {"taskset", "-c",  "0",  "ionice", "-c",     "3", "nice",
               "-n",      "19",  "chrt", "-i",     "0",  launcher, ":7"};
  ridotest::Run run(spec);
  pid_t cop = setUpCoprocessOf(run);
  ASSERT_GT(cop, 0);
  // The caller's choice did reach the launcher, which is the core now or
  // soon.
  ASSERT_EQ(SCHED_IDLE, sched_getscheduler(run.pid));
  ASSERT_EQ("19", ridotest::procStat(run.pid).at(16)) << "the launcher's nice value";
  cpu_set_t launcherCpus = cpusOf(run.pid);
  ASSERT_EQ(1, CPU_COUNT(&launcherCpus));
  ASSERT_EQ(IOPRIO_CLASS_IDLE, IOPRIO_PRIO_CLASS(ioPriorityOf(run.pid)));

  // Fields 19, 40 and 41 of /proc/<pid>/stat.
  std::vector<std::string> stat = ridotest::procStat(cop);
  ASSERT_GE(stat.size(), 39u);
  EXPECT_EQ("0", stat[16]) << "nice value";
  EXPECT_EQ("0", stat[37]) << "real-time priority";
  EXPECT_EQ(std::to_string(SCHED_OTHER), stat[38]) << "policy";
  // Nor SCHED_RESET_ON_FORK, which the call would add.
  EXPECT_EQ(SCHED_OTHER, sched_getscheduler(cop));
  // Every CPU that this test may use, which nothing restricts.
  cpu_set_t own = cpusOf(0);
  cpu_set_t copCpus = cpusOf(cop);
  cpu_set_t both;
  CPU_AND(&both, &own, &copCpus);
  EXPECT_TRUE(CPU_EQUAL(&both, &own)) << CPU_COUNT(&copCpus) << " of " << CPU_COUNT(&own) << " CPUs";
  EXPECT_EQ(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0), ioPriorityOf(cop));

  // The core need not crawl to its end on a loaded machine: an idle task
  // on one busy CPU hardly runs.
  struct sched_param normal = {};
  EXPECT_EQ(0, sched_setscheduler(run.pid, SCHED_OTHER, &normal));
  EXPECT_EQ(0, setpriority(PRIO_PROCESS, static_cast<id_t>(run.pid), 0));
  EXPECT_EQ(0, sched_setaffinity(run.pid, sizeof(own), &own));
  endRun(run, cop);

  // Where root may not raise a priority again, a caller that lowered it
  // does not get a coprocess.
  RunSpec niced = asUser(launcher, {":7"});
  niced.path = "/usr/bin/nice";
  niced.argv = {"nice", "-n", "19", launcher, ":7"};
  niced.droppedCapabilities = {CAP_SYS_NICE};
  expectLaunchFails(niced, "setpriority: Permission denied (13)");
}

TEST_F(LauncherSetuid, TheCoprocessDropsACallersRealTimePolicy)
{
  // The caller runs real-time, or has SCHED_RESET_ON_FORK, when it starts
  // the launcher; the launcher and the core keep it.
  struct Case {
    const char* what;
    int policy;
    int priority;
  } cases[] = {
      {"first in, first out", SCHED_FIFO, 1},
      {"reset on fork", SCHED_OTHER | SCHED_RESET_ON_FORK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSpec spec = asUser(launcher, {":7"});
    spec.policy = c.policy;
    spec.priority = c.priority;
    ridotest::Run run(spec);
    // Where the machine refuses the policy, the run ends before its exec.
    pid_t cop = setUpCoprocessOf(run);
    ASSERT_GT(cop, 0);
    ASSERT_EQ(c.policy, sched_getscheduler(run.pid));

    std::vector<std::string> stat = ridotest::procStat(cop);
    ASSERT_GE(stat.size(), 39u);
    EXPECT_EQ("0", stat[37]) << "real-time priority";
    EXPECT_EQ(SCHED_OTHER, sched_getscheduler(cop)) << "policy and SCHED_RESET_ON_FORK";

    // A real-time core need not hold a CPU to its end.
    struct sched_param normal = {};
    EXPECT_EQ(0, sched_setscheduler(run.pid, SCHED_OTHER, &normal));
    endRun(run, cop);
  }
}

namespace {

bool hasQueue(const std::string& name)
{
  return PrivateCupsd::devices().find("device for " + name + ": ") != std::string::npos;
}

// The CUPS server and the /tmp that tidying sweeps are private to a child of
// the test process, so that the other tests never see them.
class LauncherRequests : public LauncherSetuid {
protected:
  void printerRequests()
  {
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    PrivateCupsd cupsd;
    std::string why;
    ASSERT_TRUE(cupsd.start(&why)) << why;

    // The coprocess must reach the server's socket in the run directory.
    RunSpec spec = asUser(launcher, {":7"});
    spec.privateRunDir = false;
    ridotest::Run run(spec);
    ASSERT_NE("", run.waitForLine("ROOT_COPROCESS_FD:")) << run.stdoutText << run.stderrText;
    std::vector<pid_t> children = ridotest::childrenOf(run.pid);
    ASSERT_EQ(1u, children.size());
    std::string owner = std::to_string(account->uid);
    std::string ppd = PrivateCupsd::ppd;
    auto request = [&run](const std::string& line) {
      run.write(line + "\n");
      return run.waitForLine(line.substr(0, line.find(' ')) + ":");
    };

    EXPECT_EQ("printeradd: success (status 0x0000)",
              request("printeradd rido_e2e_a " + ppd + " h " + owner + "@5 all Front desk"));
    std::string out;
    PrivateCupsd::run({"lpstat", "-l", "-p", "rido_e2e_a"}, &out);
    EXPECT_NE(std::string::npos, out.find("Description: Front desk\n")) << out;
    EXPECT_NE(std::string::npos,
              PrivateCupsd::devices().find("device for rido_e2e_a: qel:/h/" + owner + "@5\n"));

    EXPECT_EQ("printersetallowed: success (status 0x0000)",
              request("printersetallowed rido_e2e_a bob"));
    PrivateCupsd::run({"lpstat", "-l", "-p", "rido_e2e_a"}, &out);
    EXPECT_NE(std::string::npos, out.find("Users allowed:\n\t\tbob\n")) << out;

    // Another user's printer is refused.
    EXPECT_EQ("printeradd: failure (status 0x0403)",
              request("printeradd rido_e2e_b " + ppd + " h 4242@5 all"));
    EXPECT_FALSE(hasQueue("rido_e2e_b"));

    EXPECT_EQ("printerrem: success (status 0x0000)", request("printerrem rido_e2e_a"));
    EXPECT_FALSE(hasQueue("rido_e2e_a"));

    // Nothing listens on this one's print socket: tidying removes it.
    EXPECT_EQ("printeradd: success (status 0x0000)",
              request("printeradd rido_e2e_c " + ppd + " h " + owner + "@6 all"));
    EXPECT_EQ("printertidy: success (status 0x0000)", request("printertidy"));
    EXPECT_FALSE(hasQueue("rido_e2e_c"));

    // One added and not removed goes with the session.
    EXPECT_EQ("printeradd: success (status 0x0000)",
              request("printeradd rido_e2e_d " + ppd + " h " + owner + "@7 all"));
    EXPECT_TRUE(hasQueue("rido_e2e_d"));
    EXPECT_EQ(0, run.finish()) << run.stderrText;
    EXPECT_EQ(0, testsupport::waitChild(children[0])) << run.stderrText;
    EXPECT_FALSE(hasQueue("rido_e2e_d"));
    EXPECT_EQ(std::string::npos, run.stderrText.find("RootCoprocess")) << run.stderrText;
  }

  // Ctrl-C at the caller's terminal: SIGINT to the caller's process group.
  void interruptAtTheTerminal()
  {
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    PrivateCupsd cupsd;
    std::string why;
    ASSERT_TRUE(cupsd.start(&why)) << why;

    // The coprocess must reach the server's socket in the run directory.
    RunSpec spec = asUser(launcher, {":7"});
    spec.privateRunDir = false;
    spec.ownProcessGroup = true;
    ridotest::Run run(spec);
    ASSERT_NE("", run.waitForLine("ROOT_COPROCESS_FD:")) << run.stdoutText << run.stderrText;
    std::vector<pid_t> children = ridotest::childrenOf(run.pid);
    ASSERT_EQ(1u, children.size());
    std::string owner = std::to_string(account->uid);
    run.write("printeradd rido_e2e_int " + std::string(PrivateCupsd::ppd) + " h " + owner +
              "@7 all\n");
    ASSERT_EQ("printeradd: success (status 0x0000)", run.waitForLine("printeradd:"));
    ASSERT_TRUE(hasQueue("rido_e2e_int"));

    ASSERT_EQ(0, kill(-run.pid, SIGINT));
    EXPECT_EQ(128 + SIGINT, run.finish()) << "the core was interrupted";
    // The coprocess saw the link close and unwound: its printer is gone.
    int status = testsupport::waitChild(children[0]);
    EXPECT_FALSE(hasQueue("rido_e2e_int"));
    if (run.stderrText.find("LeakSanitizer") == std::string::npos) {
      EXPECT_EQ(0, status) << run.stderrText;
    }
  }

  void singleSignOnWithoutLibrary()
  {
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    // Root's configuration directory is an empty one here, whatever
    // "/etc/qel/ssolib" the machine has.
    ASSERT_TRUE(testsupport::enterPrivateMountNamespace());
    struct stat st;
    if (stat("/etc/qel", &st) == 0) {
      ASSERT_TRUE(testsupport::mountTmpfs("/etc/qel", "0755"));
    }

    ridotest::Run run(asUser(launcher, {":7"}));
    ASSERT_NE("", run.waitForLine("ROOT_COPROCESS_FD:")) << run.stdoutText << run.stderrText;
    std::vector<pid_t> children = ridotest::childrenOf(run.pid);
    ASSERT_EQ(1u, children.size());

    run.write("gssnew\n");
    EXPECT_EQ("gssnew: error: realpath(/etc/qel/ssolib): No such file or directory (2)",
              run.waitForLine("gssnew:"));
    // No context was made, so there is none to use or delete.
    run.write("gssstep 1\n6e6f\n");
    std::string step = run.waitForLine("gssstep:");
    EXPECT_EQ(0u, step.find("gssstep: error: ")) << step;
    EXPECT_NE(std::string::npos, step.find("i != contexts.end()")) << step;
    run.write("gssdelete 1\n");
    std::string del = run.waitForLine("gssdelete:");
    EXPECT_EQ(0u, del.find("gssdelete: error: ")) << del;
    EXPECT_NE(std::string::npos, del.find("i != contexts.end()")) << del;

    // The coprocess goes on serving after its error replies.
    run.write("upcpam " + account->name + "\n" + account->password + "\n");
    EXPECT_EQ("upcpam: accepted " + account->name, run.waitForLine("upcpam:"));
    EXPECT_EQ(0, run.finish()) << run.stderrText;
    EXPECT_EQ(0, testsupport::waitChild(children[0])) << run.stderrText;
    EXPECT_EQ(std::string::npos, run.stderrText.find("RootCoprocess")) << run.stderrText;
  }
};

}  // namespace

TEST_F(LauncherRequests, PrinterRequestsReachCupsThroughTheCoprocess)
{
  EXPECT_IN_CHILD([this] { printerRequests(); });
}

TEST_F(LauncherRequests, AnInterruptAtTheCallersTerminalLetsTheCoprocessCleanUp)
{
  EXPECT_IN_CHILD([this] { interruptAtTheTerminal(); });
}

TEST_F(LauncherRequests, SingleSignOnWithoutALibraryIsAnErrorReply)
{
  EXPECT_IN_CHILD([this] { singleSignOnWithoutLibrary(); });
}
