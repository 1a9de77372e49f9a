// The build's install rule, run as an administrator runs it: `cmake
// --install` into a fresh prefix, and the launcher installed there started by
// an unprivileged account.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rido/support/LauncherRun.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/RunProgram.h"
#include "tests/support/SyscallFilter.h"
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
// standard output and error. With `before`, the install runs in a child
// that first calls it (to change the umask, a mount or a system call of
// the install) and fails when it returns false.
struct Installed {
  int status;
  std::string output;
};
Installed cmakeInstall(const std::string& prefix, std::vector<std::string> more = {},
                       const std::string& destDir = "",
                       const std::function<bool()>& before = std::function<bool()>())
{
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", "/usr/bin/env"};
  if (!destDir.empty())
    argv.push_back("DESTDIR=" + destDir);
  for (const char* a : {RIDO_CMAKE_COMMAND, "--install", RIDO_BUILD_DIR, "--prefix"})
    argv.push_back(a);
  argv.push_back(prefix);
  argv.insert(argv.end(), more.begin(), more.end());
  Installed out;
  if (!before) {
    out.output = testsupport::runProgram(argv, "", &out.status);
    return out;
  }
  out.status = testsupport::exitStatusInChild(
      [&] {
        if (!before())
          return 125;
        int status = -1;
        std::string output = testsupport::runProgram(argv, "", &status);
        std::fwrite(output.data(), 1, output.size(), stdout);
        return status;
      },
      &out.output);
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

// The install run while this process holds a write lease on file, which
// makes an open of the file by anyone else wait for this process to give
// the lease up (up to the system's lease break time), or fail at once
// with O_NONBLOCK. The signal that asks for the lease is ignored.
Installed underWriteLease(const std::string& file, const std::function<Installed()>& install)
{
  Installed out{-1, ""};
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct sigaction ignore = {}, was;
  ignore.sa_handler = SIG_IGN;
  if (fd < 0 || sigaction(SIGIO, &ignore, &was) != 0) {
    ADD_FAILURE() << file << ": " << strerror(errno);
  } else {
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0)
      out = install();
    else
      ADD_FAILURE() << "no lease on " << file << ": " << strerror(errno);
    fcntl(fd, F_SETLEASE, F_UNLCK);
    sigaction(SIGIO, &was, nullptr);
  }
  if (fd >= 0)
    close(fd);
  return out;
}

// The install program run directly, to put the launcher at name in
// dirPath; as the account when one is given, started through a descriptor
// that root opened, so that it starts also where the account cannot reach
// the build tree (a checkout in a private directory).
Installed installDirectly(const std::string& dirPath, const std::string& name,
                          const testsupport::TestAccount* as = nullptr,
                          const std::string& strip = "")
{
  Installed out{-1, ""};
  int program = open(RIDO_SETUID_INSTALL_EXE, O_RDONLY | O_CLOEXEC);
  if (program < 0) {
    ADD_FAILURE() << RIDO_SETUID_INSTALL_EXE << ": " << strerror(errno);
    return out;
  }
  out.status = testsupport::exitStatusInChild(
      [&] {
        if (dup2(1, 2) < 0 ||
            (as && (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0)))
          return 125;
        std::string launcher = RIDO_LAUNCHER_EXE;
        std::vector<char*> argv = {const_cast<char*>("rido_setuid_install")};
        if (!strip.empty()) {
          argv.push_back(const_cast<char*>("--strip"));
          argv.push_back(const_cast<char*>(strip.c_str()));
        }
        for (const char* a : {launcher.c_str(), dirPath.c_str(), name.c_str()})
          argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        fexecve(program, argv.data(), environ);
        return 126;
      },
      &out.output);
  close(program);
  return out;
}

// The events that an inotify descriptor holds for the entry `name`.
std::vector<uint32_t> eventsFor(int watch, const std::string& name)
{
  std::vector<uint32_t> found;
  alignas(inotify_event) char buf[1 << 16];
  for (;;) {
    ssize_t n = read(watch, buf, sizeof(buf));
    if (n <= 0)
      return found;
    for (char* p = buf; p < buf + n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len > 0 && name == e->name)
        found.push_back(e->mask);
      p += sizeof(inotify_event) + e->len;
    }
  }
}

// Whether path (not followed) has an access ACL: named entries beyond
// what its mode shows.
bool hasAcl(const std::string& path)
{
  if (lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0)
    return true;
  EXPECT_TRUE(errno == ENODATA || errno == EOPNOTSUPP) << path << ": " << strerror(errno);
  return false;
}

// An ACL in the form the kernel keeps it in its extended attribute: the
// owner, the account uid and the mask with all rights, group and others
// with read and search.
std::string aclGranting(uid_t uid)
{
  std::string acl;
  auto add = [&acl](uint32_t value, size_t size) {
    for (size_t i = 0; i < size; i++)
      acl += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  add(2, 4);  // the format's version
  const uint32_t none = 0xffffffff;
  const struct {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
  } entries[] = {
      {0x01, 7, none}, {0x02, 7, uid}, {0x04, 5, none}, {0x10, 7, none}, {0x20, 5, none}};
  for (const auto& e : entries) {
    add(e.tag, 2);
    add(e.perm, 2);
    add(e.id, 4);
  }
  return acl;
}

// The name of the program that process pid runs.
std::string programOf(pid_t pid)
{
  char target[PATH_MAX] = "";
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target,
                       sizeof(target) - 1);
  std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(path.rfind('/') + 1);
}

// For the `before` of an install: the install program, and nothing else of
// the install, gets SIGTERM once its rename has begun. Every rename of the
// install waits for this process, which lets it go on and only then
// signals the install program; the install itself goes on in a child, whose
// status this process ends with (124 when no rename of the install program
// came).
bool signalledAfterItsRename()
{
  int listener = testsupport::superviseSystemCalls({SYS_rename, SYS_renameat, SYS_renameat2});
  if (listener < 0)
    return false;
  pid_t install = fork();
  if (install < 0)
    return false;
  if (install == 0) {
    close(listener);
    return true;
  }
  bool signalled = false;
  int status = 0;
  while (waitpid(install, &status, WNOHANG) == 0) {
    testsupport::SupervisedCall call;
    if (!testsupport::nextSupervisedCall(listener, 100, &call))
      continue;
    // Read while the caller waits in the call, when it cannot have ended.
    bool ours = programOf(call.pid) == "rido_setuid_install";
    if (!testsupport::letSupervisedCallRun(listener, call))
      _exit(125);
    if (ours && !signalled)
      signalled = kill(call.pid, SIGTERM) == 0;
  }
  _exit(!signalled ? 124 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Whether the ELF file at path still has its symbol table.
bool hasSymbolTable(const std::string& path)
{
  int status = -1;
  std::string sections =
      testsupport::runProgram({"/usr/bin/readelf", "-S", "-W", path}, "", &status);
  EXPECT_EQ(0, status) << path;
  return sections.find(" .symtab ") != std::string::npos;
}

// Runs of the install program started directly with a stand-in for strip
// that holds each in its private directory until the test lets them all go.
// What still runs when this goes is let go, or killed, and waited for.
class HeldInstalls {
public:
  // With `mess`, the stand-in first leaves what an install killed at the
  // worst moment leaves: its copy set-user-ID root, and another in a
  // directory below.
  explicit HeldInstalls(bool mess) : gate("rido-e2e-gate"), strip(gate.file("strip"))
  {
    const std::string g = testsupport::shellWord(gate.path);
    std::string script = "#!/bin/sh\n";
    if (mess)
      script += "chmod 4755 \"$1\" && mkdir -p sub/sub && cp -p \"$1\" sub/sub/ || exit 1\n";
    // Named after the install that runs it, written whole before it appears.
    script += "echo \"$$ $(pwd -P)\" >" + g + "/.held.$PPID && mv " + g + "/.held.$PPID " + g +
              "/held.$PPID || exit 1\n" + "while [ ! -e " + g + "/go ]; do sleep 0.05; done\n";
    testsupport::writeFile(strip, script, 0755);
  }
  ~HeldInstalls()
  {
    release();
    for (pid_t pid : running)
      testsupport::waitChild(pid, 60);
  }
  HeldInstalls(const HeldInstalls&) = delete;
  HeldInstalls& operator=(const HeldInstalls&) = delete;

  // Starts an install of the launcher into bin.
  pid_t start(const std::string& bin)
  {
    const std::string output = gate.file("output." + std::to_string(outputs.size()));
    pid_t pid = testsupport::forkChild([&] {
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
        return 125;
      execl(RIDO_SETUID_INSTALL_EXE, "rido_setuid_install", "--strip", strip.c_str(),
            RIDO_LAUNCHER_EXE, bin.c_str(), "Rido", static_cast<char*>(nullptr));
      return 126;
    });
    if (pid > 0) {
      outputs[pid] = output;
      running.push_back(pid);
    }
    return pid;
  }

  // The name of the private directory in which the install's strip is
  // held; "" when the install ended first.
  std::string waitHeld(pid_t install)
  {
    const std::string held = gate.file("held." + std::to_string(install));
    siginfo_t ended;
    testsupport::waitUntil([&] {
      ended.si_pid = 0;
      return testsupport::exists(held) ||
             waitid(P_PID, static_cast<id_t>(install), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
             ended.si_pid != 0;
    });
    std::string text = testsupport::readFile(held);
    size_t space = text.find(' ');
    if (space == std::string::npos || text.back() != '\n')
      return "";
    strips[install] = std::stoi(text.substr(0, space));
    const std::string dir = text.substr(space + 1, text.size() - space - 2);
    return dir.substr(dir.rfind('/') + 1);
  }

  // Lets every strip go.
  void release() { testsupport::writeFile(gate.file("go"), ""); }

  // The install's exit status, as waitChild gives it. The strip of an
  // install that was killed is this process's child then (a subreaper),
  // waited for when this goes.
  int wait(pid_t install)
  {
    running.erase(std::find(running.begin(), running.end(), install));
    int status = testsupport::waitChild(install);
    auto held = strips.find(install);
    if (status == 128 + SIGKILL && held != strips.end())
      running.push_back(held->second);
    return status;
  }

  // What the install wrote on standard output and error.
  std::string output(pid_t install) { return testsupport::readFile(outputs[install]); }

private:
  TempDir gate;
  const std::string strip;
  std::vector<pid_t> running;
  std::map<pid_t, std::string> outputs;
  std::map<pid_t, pid_t> strips;
};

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
    victim = prefix->file("victim");
  }

  // The account that is not root, and its own program in the prefix, which
  // no install may make root's. It has the built launcher's times, which
  // its owner may give it: with them CMake takes it for an up-to-date copy
  // of the launcher and leaves it in place.
  void makeAccountAndItsProgram()
  {
    account.reset(new testsupport::TestAccount("rdin", "Blue-Kettle-" + std::to_string(getpid())));
    testsupport::writeFile(victim, victimText, 0755);
    ASSERT_EQ(0, chown(victim.c_str(), account->uid, account->gid));
    struct stat built;
    ASSERT_EQ(0, stat(RIDO_LAUNCHER_EXE, &built));
    const struct timespec times[2] = {built.st_atim, built.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, victim.c_str(), times, 0));
  }

  void expectTheProgramUnchanged()
  {
    struct stat st;
    ASSERT_EQ(0, lstat(victim.c_str(), &st));
    EXPECT_EQ(account->uid, st.st_uid);
    EXPECT_EQ(account->gid, st.st_gid);
    EXPECT_EQ(S_IFREG | 0755u, st.st_mode);
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_EQ(victimText, testsupport::readFile(victim));
  }

  // A directory of root's or of the account's.
  void makeDir(const std::string& path, mode_t mode, bool accounts = false)
  {
    ASSERT_EQ(0, mkdir(path.c_str(), mode));
    ASSERT_EQ(0, chmod(path.c_str(), mode));
    if (accounts) {
      ASSERT_EQ(0, chown(path.c_str(), account->uid, account->gid));
    }
  }

  std::unique_ptr<TempDir> prefix;
  std::unique_ptr<testsupport::TestAccount> account;
  // Set in SetUp, once the prefix exists.
  std::string victim;
  const std::string victimText = "#!/bin/sh\nexec /bin/sh\n";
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
  makeAccountAndItsProgram();
  const std::string uid = std::to_string(account->uid);
  const std::string top = prefix->path;
  auto plain = [](const std::string& prefix) { return [prefix] { return cmakeInstall(prefix); }; };
  // The install with one system call of every process in it failing.
  auto failing = [](const std::string& prefix, long call) {
    return [prefix, call] {
      return cmakeInstall(prefix, {}, "",
                          [call] { return testsupport::failSystemCall(call, EPERM); });
    };
  };
  const std::string refusedAs = "Rido cannot be installed set-user-ID root: ";
  const std::string copy = std::string("the copy of ") + RIDO_LAUNCHER_EXE;
  // A prefix on a file system with no room left.
  const std::string full = top + "/full";
  auto filled = [full] {
    if (!testsupport::enterPrivateMountNamespace() ||
        mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
      return false;
    int filler = open((full + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    static const char block[4096] = {};
    while (filler >= 0 && write(filler, block, sizeof(block)) > 0) {
    }
    return filler >= 0 && errno == ENOSPC && close(filler) == 0;
  };
  const std::string longPrefix = top + "/" + std::string(200, 'l') + "/" + std::string(200, 'm');
  const std::string backslashed = top + "/bs\\x";

  struct Refused {
    std::string name;
    std::function<Installed()> install;
    std::string line;
  };
  std::vector<Refused> refused = {
      {"bin of the account's", plain(top + "/own-bin"),
       refusedAs + top + "/own-bin/bin is owned by user " + uid + ", not root"},
      // Sticky is not enough for the directory that holds the launcher.
      {"bin that anyone may write", plain(top + "/open-bin"),
       refusedAs + top + "/open-bin/bin is writable by its group and others"},
      {"bin that its group may write", plain(top + "/group-bin"),
       refusedAs + top + "/group-bin/bin is writable by its group"},
      {"prefix of the account's", plain(top + "/own-prefix"),
       refusedAs + top + "/own-prefix is owned by user " + uid + ", not root"},
      // Followed, the link would lead to a directory that passes.
      {"link on the way", plain(top + "/linked"), refusedAs + top + "/linked is a symbolic link"},
      {"file on the way", plain(top + "/file"), refusedAs + top + "/file is not a directory"},
      {"long path", plain(longPrefix),
       refusedAs + longPrefix + " is owned by user " + uid + ", not root"},
      {"link at the launcher's name", plain(top + "/link"),
       refusedAs + top + "/link/bin/Rido is a symbolic link"},
      // Never opened: a FIFO would hold the install up.
      {"FIFO at the launcher's name", plain(top + "/fifo"),
       refusedAs + top + "/fifo/bin/Rido is not a regular file"},
      {"directory at the launcher's name", plain(top + "/dir"),
       refusedAs + top + "/dir/bin/Rido is not a regular file"},
      // The file to be replaced is opened first; that must not wait.
      {"launcher's name that cannot be opened",
       [&] { return underWriteLease(top + "/leased/bin/Rido", plain(top + "/leased")); },
       refusedAs + top + "/leased/bin/Rido cannot be opened: " + strerror(EWOULDBLOCK)},
      // CMake would write below <top>/bs/x.
      {"DESTDIR with a backslash", [&] { return cmakeInstall("/usr/local", {}, backslashed); },
       refusedAs + backslashed + "/usr/local/bin holds a backslash, which CMake reads as \"/\""},
      // What failed is the copy, not the launcher's name, which is untouched.
      {"owner not made root's", failing(top + "/no-chown", SYS_fchown),
       refusedAs + "cannot make root the owner of " + copy + ": " + strerror(EPERM)},
      {"mode not set", failing(top + "/no-chmod", SYS_fchmod),
       refusedAs + "cannot set the mode of " + copy + ": " + strerror(EPERM)},
      {"ACL not removed", failing(top + "/no-acl", SYS_fremovexattr),
       refusedAs + "the ACL of " + copy + " cannot be removed: " + strerror(EPERM)},
      {"no room left", [&] { return cmakeInstall(full, {}, "", filled); },
       refusedAs + copy + " cannot be written: " + strerror(ENOSPC)},
      {"run as anyone else",
       [&] { return installDirectly(top + "/as-account/bin", "Rido", account.get()); },
       "Rido is installed set-user-ID root, which needs root"},
  };
  // Names that would put the launcher elsewhere than at a name in the
  // checked directory.
  for (const char* name : {"", ".", "..", "sub/Rido"}) {
    refused.push_back({"name \"" + std::string(name) + "\"",
                       [&, name] { return installDirectly(top + "/named/bin", name); },
                       refusedAs + "\"" + name + "\" is not a file name"});
  }
  makeDir(top + "/own-bin", 0755);
  makeDir(top + "/own-bin/bin", 0755, true);
  makeDir(top + "/open-bin", 0755);
  makeDir(top + "/open-bin/bin", 01777);
  makeDir(top + "/group-bin", 0755);
  makeDir(top + "/group-bin/bin", 0775);
  makeDir(top + "/own-prefix", 0755, true);
  makeDir(top + "/own-prefix/bin", 0755);
  makeDir(top + "/real", 0755);
  makeDir(top + "/real/bin", 0755);
  ASSERT_EQ(0, symlink((top + "/real").c_str(), (top + "/linked").c_str()));
  testsupport::writeFile(top + "/file", "", 0644);
  makeDir(top + "/" + std::string(200, 'l'), 0755);
  makeDir(longPrefix, 0755, true);
  for (const char* dir :
       {"/link", "/fifo", "/dir", "/leased", "/no-chown", "/no-chmod", "/no-acl", "/as-account",
        "/named"}) {
    makeDir(top + dir, 0755);
    makeDir(top + dir + "/bin", 0755);
  }
  makeDir(top + "/named/bin/sub", 0755);
  makeDir(full, 0755);
  ASSERT_EQ(0, mkfifo((top + "/fifo/bin/Rido").c_str(), 0644));
  makeDir(top + "/dir/bin/Rido", 0755);
  ASSERT_EQ(0, symlink(victim.c_str(), (top + "/link/bin/Rido").c_str()));
  testsupport::writeFile(top + "/leased/bin/Rido", "", 0755);
  if (HasFatalFailure())
    return;

  // Each refusal is the install's one line, and the install leaves
  // everything as it was: no launcher, no temporary, no directory made.
  const std::set<std::string> before = tree(top);
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    Installed got = r.install();
    EXPECT_NE(0, got.status) << got.output;
    EXPECT_NE(std::string::npos, ("\n" + got.output).find("\n" + r.line + "\n")) << got.output;
    EXPECT_EQ(before, tree(top));
  }
  EXPECT_EQ(std::vector<std::string>(), setUserIdFiles(top));
  expectTheProgramUnchanged();
  char linked[PATH_MAX] = "";
  EXPECT_EQ(static_cast<ssize_t>(victim.size()),
            readlink((top + "/link/bin/Rido").c_str(), linked, sizeof(linked) - 1));
  EXPECT_EQ(victim, linked);
}

TEST_F(CmakeInstall, PutsOnlyItsOwnFinishedCopyAtTheLaunchersName)
{
  makeAccountAndItsProgram();
  const std::string top = prefix->path;
  TempDir sticky("rido-e2e-stage");
  ASSERT_EQ(0, chmod(sticky.path.c_str(), 0755));
  for (const char* dir : {"/hard", "/umask", "/strip", "/nosuid", "/acl", "/late"}) {
    makeDir(top + dir, 0755);
    makeDir(top + dir + "/bin", 0755);
  }
  // What bin's default ACL gives the account, the launcher must not carry:
  // a later chmod g+w or setfacl would make it effective.
  const std::string acl = aclGranting(account->uid);
  ASSERT_EQ(0, setxattr((top + "/acl/bin").c_str(), "system.posix_acl_default", acl.data(),
                        acl.size(), 0))
      << strerror(errno);
  // The account's file, linked where the launcher goes.
  ASSERT_EQ(0, link(victim.c_str(), (top + "/hard/bin/Rido").c_str()));
  // Watched as others could watch it: all but reads, which the test's own
  // checks make.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_LE(0, watch);
  ASSERT_LE(0, inotify_add_watch(watch, (top + "/umask/bin").c_str(),
                                 IN_ALL_EVENTS & ~(IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE)));
  auto umask000 = [] {
    umask(0);
    return true;
  };
  auto umask077 = [] {
    umask(077);
    return true;
  };
  // None of these exists yet.
  const std::string made = top + "/made";
  const std::string nosuid = top + "/nosuid";
  auto mountedNosuid = [&] {
    return testsupport::enterPrivateMountNamespace() &&
           mount(nosuid.c_str(), nosuid.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, nosuid.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NOSUID, nullptr) == 0;
  };
  const std::string nosuidWarning =
      "warning: " + nosuid +
      "/bin is on a file system mounted nosuid: Rido runs there without root";

  // Fresh staged installs (DESTDIR) under a directory of root's and under
  // the sticky /tmp, and installs over another account's file, under umask
  // 000, stripped and on a file system mounted nosuid.
  struct Placed {
    const char* name;
    std::string destDir;
    std::string prefix;
    std::vector<std::string> more;
    std::function<bool()> before;
    std::string warning;
  } placed[] = {
      {"staged under root's", top + "/stage", "/usr/local", {}, nullptr, ""},
      {"staged under /tmp", sticky.path + "/stage", "/usr/local", {}, nullptr, ""},
      {"over another account's hard link", "", top + "/hard", {}, nullptr, ""},
      {"under umask 000", "", top + "/umask", {}, umask000, ""},
      {"stripped", "", top + "/strip", {"--strip"}, nullptr, ""},
      {"nosuid", "", nosuid, {}, mountedNosuid, nosuidWarning},
      {"its directories made under umask 077", "", made + "/opt", {}, umask077, ""},
      {"under a default ACL", "", top + "/acl", {}, nullptr, ""},
      // Installed, so listed: the signal came too late to stop it.
      {"signalled after its rename", "", top + "/late", {}, signalledAfterItsRename, ""},
  };
  if (HasFatalFailure())
    return;
  const std::string builtText = testsupport::readFile(RIDO_LAUNCHER_EXE);
  ASSERT_TRUE(hasSymbolTable(RIDO_LAUNCHER_EXE));
  std::vector<uint32_t> watched;
  for (const Placed& p : placed) {
    SCOPED_TRACE(p.name);
    Installed got = cmakeInstall(p.prefix, p.more, p.destDir, p.before);
    // What the install did at the launcher's name, before the test reads it.
    std::vector<uint32_t> events = eventsFor(watch, "Rido");
    watched.insert(watched.end(), events.begin(), events.end());
    ASSERT_EQ(0, got.status) << got.output;
    if (!p.warning.empty()) {
      EXPECT_NE(std::string::npos, got.output.find("\n" + p.warning + "\n")) << got.output;
    }
    const std::string bin = p.destDir + p.prefix + "/bin";
    const std::string launcher = bin + "/Rido";
    struct stat st;
    ASSERT_EQ(0, lstat(launcher.c_str(), &st));
    EXPECT_EQ(S_IFREG | 04755u, st.st_mode);
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0u, st.st_gid);
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_FALSE(hasAcl(launcher));
    if (p.more.empty())
      EXPECT_TRUE(builtText == testsupport::readFile(launcher)) << "not the built launcher";
    else
      EXPECT_FALSE(hasSymbolTable(launcher));
    EXPECT_EQ(std::set<std::string>{"Rido"}, tree(bin));
    EXPECT_EQ(std::vector<std::string>{launcher},
              setUserIdFiles(p.destDir.empty() ? p.prefix : p.destDir));
    ASSERT_EQ(0, stat(bin.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH));
    EXPECT_NE(std::string::npos,
              ("\n" + testsupport::readFile(RIDO_BUILD_DIR "/install_manifest.txt") + "\n")
                  .find("\n" + p.prefix + "/bin/Rido\n"))
        << "listed as CMake lists what it installs, without DESTDIR";
  }

  // The directories made under umask 077 are as every install makes them,
  // so that anyone can start the launcher, which runs as root.
  for (const std::string& dir : {made, made + "/opt", made + "/opt/bin"}) {
    struct stat st;
    ASSERT_EQ(0, lstat(dir.c_str(), &st)) << dir;
    EXPECT_EQ(S_IFDIR | 0755u, st.st_mode) << dir;
  }
  ASSERT_EQ(0, cmakeInstall(made + "/opt", {"--component", "standin-core"}).status);
  {
    const std::string launcher = made + "/opt/bin/Rido";
    RunSpec spec;
    spec.path = launcher;
    spec.argv = {launcher, ":7"};
    spec.env = {"PATH=/usr/bin:/bin"};
    spec.uid = account->uid;
    spec.gid = account->gid;
    spec.privateRootHome = true;
    spec.privateRunDir = true;
    ridotest::Run run(spec);
    ASSERT_EQ("argv[0]: " + made + "/opt/bin/Rido-core", run.waitForLine("argv[0]:"))
        << run.stderrText;
    std::vector<pid_t> children = ridotest::childrenOf(run.pid);
    ASSERT_EQ(1u, children.size());
    EXPECT_EQ(std::vector<std::string>(4, "0"), ridotest::procStatus(children[0], "Uid"))
        << "the root coprocess of a launcher that ran set-user-ID";
    run.closeInput();
    EXPECT_EQ(0, run.finish()) << run.stderrText;
    EXPECT_EQ(0, testsupport::waitChild(children[0])) << run.stderrText;
  }

  // The account's file was replaced at the launcher's name, never changed.
  expectTheProgramUnchanged();
  // Under umask 000 the name came only with the finished file: no file was
  // made, written or changed at the launcher's name, where others could
  // have opened it.
  EXPECT_EQ(std::vector<uint32_t>{IN_MOVED_TO}, watched);
  close(watch);
}

TEST_F(CmakeInstall, PutsInPlaceOnlyWhatItCheckedAfterItsStripProgram)
{
  makeAccountAndItsProgram();
  const std::string top = prefix->path;
  TempDir programs("rido-e2e-strip");
  const std::string copy = std::string("the copy of ") + RIDO_LAUNCHER_EXE;
  const std::string notOneFile = copy + " is not one regular file of root's";

  // Stand-ins for the strip program that act, in the private directory
  // where they run, as a faulty tool could: each is refused with its line
  // ("@hex@" for its 16 random hexadecimal digits), or leaves a launcher
  // that only the install's checks made safe, in the directory that the
  // install checked (bin unless said). "@bin@" stands for the row's bin.
  struct Stripped {
    const char* name;
    std::string script;
    std::string line;
    int status;
    std::string landsIn;
  } stripped[] = {
      {"linked twice", "ln launcher again", notOneFile, 1, ""},
      {"given to the account", "chown " + std::to_string(account->uid) + " launcher", notOneFile,
       1, ""},
      {"made a FIFO", "rm launcher && mkfifo launcher", notOneFile, 1, ""},
      {"made a directory", "rm launcher && mkdir launcher", notOneFile, 1, ""},
      {"made a link", "rm launcher && ln -s /bin/sh launcher",
       copy + " cannot be opened: " + strerror(ELOOP), 1, ""},
      {"private directory opened to all", "chmod 755 .",
       "@bin@/.Rido.install-@hex@ is not private to root", 1, ""},
      // The rename goes into the directory that was checked, wherever it
      // is now.
      {"bin replaced", "mv @bin@ @bin@.aside && mkdir -m 755 @bin@", "", 0, "bin.aside"},
      // Before the rename a signal still ends the install, after its
      // clean-up.
      {"install ended by a signal", "kill -TERM $PPID", "", 128 + SIGTERM, ""},
  };
  int row = 0;
  for (const Stripped& s : stripped) {
    SCOPED_TRACE(s.name);
    const std::string dir = top + "/" + std::to_string(row++);
    const std::string bin = dir + "/bin";
    makeDir(dir, 0755);
    makeDir(bin, 0755);
    const std::string program = programs.file(std::to_string(row));
    testsupport::writeFile(program,
                           "#!/bin/sh\nset -e\n" +
                               std::regex_replace(s.script, std::regex("@bin@"), bin) + "\n",
                           0700);
    if (HasFatalFailure())
      return;
    Installed got = installDirectly(bin, "Rido", nullptr, program);
    EXPECT_EQ(s.status, got.status) << got.output;
    if (!s.line.empty()) {
      const std::regex special(R"([.^$|()\[\]{}*+?\\])");
      std::string line = std::regex_replace(s.line, std::regex("@bin@"), bin);
      std::string pattern = std::regex_replace(line, special, R"(\$&)");
      pattern = std::regex_replace(pattern, std::regex("@hex@"), "[0-9a-f]{16}");
      EXPECT_TRUE(std::regex_search(
          got.output,
          std::regex("(^|\n)Rido cannot be installed set-user-ID root: " + pattern + "\n")))
          << got.output;
    }
    if (s.landsIn.empty()) {
      EXPECT_EQ(std::set<std::string>{"bin"}, tree(dir));
      EXPECT_EQ(std::vector<std::string>(), setUserIdFiles(dir));
      continue;
    }
    const std::string launcher = dir + "/" + s.landsIn + "/Rido";
    EXPECT_EQ(std::vector<std::string>{launcher}, setUserIdFiles(dir));
    EXPECT_EQ(std::set<std::string>{"Rido"}, tree(dir + "/" + s.landsIn));
    struct stat st;
    ASSERT_EQ(0, lstat(launcher.c_str(), &st));
    EXPECT_EQ(S_IFREG | 04755u, st.st_mode);
    EXPECT_EQ(0u, st.st_uid);
  }
  expectTheProgramUnchanged();
}

TEST_F(CmakeInstall, TakesTheSetIdBitsOffTheLauncherThatAnUpgradeReplaces)
{
  ASSERT_EQ(0, cmakeInstall(prefix->path).status);
  const std::string launcher = prefix->file("bin/Rido");
  struct stat old;
  ASSERT_EQ(0, stat(launcher.c_str(), &old));
  ASSERT_EQ(04755u, old.st_mode & 07777u);
  account.reset(new testsupport::TestAccount("rdin", "Blue-Kettle-" + std::to_string(getpid())));
  const uid_t uid = account->uid;
  const gid_t gid = account->gid;
  TempDir flags("rido-e2e-flags");
  const std::string stop = flags.file("stop");

  // The account holds the launcher open across the upgrade; let go, it
  // executes what it holds. This process traces it (as root, so that a
  // set-user-ID exec keeps its effect) and stops it at the exec, with the
  // identity that the exec gave it.
  const int held = 100;
  testsupport::PipeSignal holding, go;
  pid_t holder = testsupport::forkChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
      return 125;
    int fd = open(launcher.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || dup2(fd, held) < 0)
      return 125;
    holding.give();
    if (!go.take())
      return 125;
    char* argv[] = {const_cast<char*>("Rido"), nullptr};
    syscall(SYS_execveat, held, "", argv, environ, AT_EMPTY_PATH);
    return 126;
  });
  ASSERT_LT(0, holder);
  std::unique_ptr<pid_t, void (*)(pid_t*)> endHolder(&holder, [](pid_t* pid) {
    kill(*pid, SIGKILL);
    testsupport::waitChild(*pid);
  });
  ASSERT_TRUE(holding.take());
  ASSERT_EQ(0, ptrace(PTRACE_SEIZE, holder, nullptr, PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL))
      << strerror(errno);

  // Whoever starts the launcher during the upgrade finds one, set-user-ID
  // root: 1 when it once did not, 2 when it never saw the new one.
  pid_t watcher = testsupport::forkChild([&] {
    bool sawNew = false;
    while (!testsupport::exists(stop)) {
      int fd = open(launcher.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      struct stat st;
      bool found = fd >= 0 && fstat(fd, &st) == 0 && st.st_mode == (S_IFREG | 04755) &&
                   st.st_uid == 0;
      if (fd >= 0)
        close(fd);
      if (!found)
        return 1;
      sawNew = sawNew || st.st_ino != old.st_ino;
    }
    return sawNew ? 0 : 2;
  });
  ASSERT_LT(0, watcher);
  Installed upgrade = cmakeInstall(prefix->path);
  testsupport::writeFile(stop, "");
  EXPECT_EQ(0, testsupport::waitChild(watcher));
  ASSERT_EQ(0, upgrade.status) << upgrade.output;

  // The held file is the old launcher, which kept everything but its
  // set-user-ID bit.
  struct stat st;
  ASSERT_EQ(0, stat(("/proc/" + std::to_string(holder) + "/fd/" + std::to_string(held)).c_str(),
                    &st));
  EXPECT_EQ(old.st_ino, st.st_ino);
  EXPECT_EQ(S_IFREG | 0755u, st.st_mode);
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0u, st.st_gid);
  EXPECT_EQ(old.st_size, st.st_size);
  EXPECT_EQ(old.st_mtim.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(old.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  go.give();
  int status = testsupport::waitStatus(holder);
  ASSERT_TRUE(WIFSTOPPED(status) && status >> 8 == (SIGTRAP | PTRACE_EVENT_EXEC << 8))
      << "not executed: " << status;
  EXPECT_EQ(std::vector<std::string>(4, std::to_string(uid)),
            ridotest::procStatus(holder, "Uid"));

  ASSERT_EQ(0, lstat(launcher.c_str(), &st));
  EXPECT_NE(old.st_ino, st.st_ino);
  EXPECT_EQ(S_IFREG | 04755u, st.st_mode);
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ((std::set<std::string>{"bin", "bin/Rido"}), tree(prefix->path));
}

TEST_F(CmakeInstall, RemovesWhatAnInstallThatWasKilledLeftInBin)
{
  const std::string bin = prefix->file("bin");
  HeldInstalls installs(true);
  pid_t killed = installs.start(bin);
  ASSERT_LT(0, killed);
  const std::string held = installs.waitHeld(killed);
  ASSERT_NE("", held) << installs.output(killed);
  const std::string own = bin + "/" + held;
  ASSERT_EQ(0, kill(killed, SIGKILL));
  EXPECT_EQ(128 + SIGKILL, installs.wait(killed));
  installs.release();
  // Left behind: the copy set-user-ID root, and more of it below.
  EXPECT_EQ((std::vector<std::string>{own + "/launcher", own + "/sub/sub/launcher"}),
            setUserIdFiles(prefix->path));

  // Names that no install of the launcher made: a link to a directory of
  // root's, a directory of someone else's and one not named as an install
  // names it.
  const std::string link = ".Rido.install-0123456789abcdef";
  const std::string others = ".Rido.install-fedcba9876543210";
  const std::string unlike = ".Rido.install-0123456789ABCDEF";
  makeDir(prefix->file("kept"), 0755);
  testsupport::writeFile(prefix->file("kept/file"), "");
  ASSERT_EQ(0, symlink(prefix->file("kept").c_str(), (bin + "/" + link).c_str()));
  makeDir(bin + "/" + others, 0700);
  testsupport::writeFile(bin + "/" + others + "/file", "");
  ASSERT_EQ(0, chown((bin + "/" + others).c_str(), testsupport::unusedIds(1)[0], 0));
  makeDir(bin + "/" + unlike, 0700);
  testsupport::writeFile(bin + "/" + unlike + "/file", "");
  if (HasFatalFailure())
    return;

  Installed next = cmakeInstall(prefix->path);
  ASSERT_EQ(0, next.status) << next.output;
  EXPECT_EQ(std::string::npos, next.output.find("warning")) << next.output;
  // (tree() lists what the link leads to as well.)
  EXPECT_EQ((std::set<std::string>{"bin", "bin/Rido", "bin/" + link, "bin/" + link + "/file",
                                   "bin/" + others, "bin/" + others + "/file", "bin/" + unlike,
                                   "bin/" + unlike + "/file", "kept", "kept/file"}),
            tree(prefix->path));
  EXPECT_EQ(std::vector<std::string>{bin + "/Rido"}, setUserIdFiles(prefix->path));
}

TEST_F(CmakeInstall, TwoInstallsIntoOnePrefixAtOnceBothPutTheLauncherInPlace)
{
  const std::string bin = prefix->file("bin");
  HeldInstalls installs(false);
  pid_t first = installs.start(bin);
  ASSERT_LT(0, first);
  const std::string firstOwn = bin + "/" + installs.waitHeld(first);
  ASSERT_NE(bin + "/", firstOwn) << installs.output(first);
  pid_t second = installs.start(bin);
  ASSERT_LT(0, second);
  const std::string secondOwn = bin + "/" + installs.waitHeld(second);
  ASSERT_NE(bin + "/", secondOwn) << installs.output(second);
  // The second install's sweep found the first's directory in use.
  EXPECT_NE(firstOwn, secondOwn);
  EXPECT_TRUE(testsupport::exists(firstOwn + "/launcher"));

  installs.release();
  EXPECT_EQ(0, installs.wait(first)) << installs.output(first);
  EXPECT_EQ(0, installs.wait(second)) << installs.output(second);
  EXPECT_EQ((std::set<std::string>{"bin", "bin/Rido"}), tree(prefix->path));
  struct stat st;
  ASSERT_EQ(0, lstat((bin + "/Rido").c_str(), &st));
  EXPECT_EQ(S_IFREG | 04755u, st.st_mode);
  EXPECT_EQ(0u, st.st_uid);
}
