/*
 * Starts a program in a forked child prepared as a RunSpec asks, and gathers what it prints until
 * it ends. The constructor does the whole setup and the exec; waitForLine() and finish() then
 * share pump(), which moves ready output into stdoutText and stderrText, and one deadline covers
 * them both. finish() records the exit status, and the destructor kills a run that has none yet.
 * The remaining functions prepare files for a launcher or read a process's state from /proc, where
 * a process that has gone yields an empty result rather than an error.
 */
#include "tests/rido/support/LauncherRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/InChild.h"

extern char** environ;

namespace ridotest {

namespace {

// Ends the child with 126 when a setup step fails. The text goes to descriptor 2, so it normally
// turns up in the parent's stderrText.
void childFail(const char* what)
{
  // Async-signal-safe: the child of a forked test process.
  ssize_t rv = ::write(2, what, std::strlen(what));
  (void)rv;
  _exit(126);
}

}  // namespace

std::string builtLauncher()
{
  return RIDO_LAUNCHER_EXE;
}

std::string builtCore()
{
  return RIDO_CORE_EXE;
}

// The child's steps depend on their order: descriptors first, so that errors can be reported, then
// what needs privileges (mounts, capabilities, scheduling, groups), then the user ID, and last
// what is set under the final IDs.
Run::Run(const RunSpec& spec)
    : pid(-1), in(-1), out(-1), err(-1), status(-1), path(spec.path), deadline(spec.seconds),
      scanned(0)
{
  // Close-on-exec keeps these ends out of the program; the copies that dup2 makes on 0, 1 and 2 do
  // not inherit the flag.
  int pin[2], pout[2], perr[2];
  if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0 || pipe2(perr, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2");

  // The arrays point into the strings of spec, which outlive the constructor, and are built here
  // because allocating memory in the child of a threaded process could deadlock.
  std::vector<char*> argv;
  for (const std::string& a : spec.argv)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : spec.env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char** envList = spec.inheritEnv ? environ : envp.data();

  // Resolved before the fork: the child only makes system calls.
  char* run = realpath("/var/run", nullptr);
  std::string runDir = run ? run : "/var/run";
  std::free(run);

  std::fflush(stdout);
  std::fflush(stderr);
  pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork");
  if (pid == 0) {
    if (dup2(pin[0], 0) < 0 || dup2(pout[1], 1) < 0 ||
        dup2(spec.stderrFd >= 0 ? spec.stderrFd : perr[1], 2) < 0)
      childFail("dup2\n");
    // A descriptor that is 3 already only needs its close-on-exec flag cleared: dup2 onto itself
    // would change nothing and leave the flag set.
    if (spec.passFd == 3 && fcntl(3, F_SETFD, 0) != 0)
      childFail("fcntl\n");
    if (spec.passFd >= 0 && spec.passFd != 3 && dup2(spec.passFd, 3) < 0)
      childFail("dup2\n");
    // Comes after the dup2 calls, as it closes whatever the test process had open above the
    // descriptors handed over, including the original of passFd.
    close_range(spec.passFd >= 0 ? 4 : 3, ~0U, 0);
    if (spec.privateRootHome || spec.privateRunDir || !spec.binds.empty()) {
      // A new namespace still shares mount events with its parent where the machine's mounts are
      // shared; making the tree private keeps the mounts below from showing outside the run.
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        childFail("private mount namespace\n");
      if (spec.privateRootHome && mount("tmpfs", "/root", "tmpfs", 0, "mode=0700") != 0)
        childFail("private /root\n");
      if (spec.privateRunDir && mount("tmpfs", runDir.c_str(), "tmpfs", 0, "mode=0755") != 0)
        childFail("private run directory\n");
      // Bound after the tmpfs mounts, so a target may lie in a private directory if it exists
      // there, but a source under one is already hidden.
      for (const auto& b : spec.binds) {
        if (mount(b.first.c_str(), b.second.c_str(), nullptr, MS_BIND, nullptr) != 0)
          childFail("bind mount\n");
      }
    }
    // From here on, if 2 is among the closed ones, a failure shows only as status 126.
    for (int fd : spec.closeStd)
      close(fd);
    // Ignored signals and the signal mask both survive execve, so the test process's own SIGPIPE
    // setting must not reach the program.
    signal(SIGPIPE, SIG_DFL);
    for (int sig : spec.ignoredSignals)
      signal(sig, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : spec.blockedSignals)
      sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0)
      childFail("chdir\n");
    if (spec.ownProcessGroup && setpgid(0, 0) != 0)
      childFail("setpgid\n");
    // Capabilities already absent from the bounding set are skipped. Dropping one needs
    // CAP_SETPCAP, so this precedes the change of user.
    for (int cap : spec.droppedCapabilities) {
      if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
        childFail("PR_CAPBSET_DROP\n");
    }
    struct sched_param param = {};
    param.sched_priority = spec.priority;
    if (spec.policy >= 0 && sched_setscheduler(0, spec.policy, &param) != 0)
      childFail("sched_setscheduler\n");
    // Without root, a run can only be the test's own user.
    if (geteuid() == 0 && (spec.uid != 0 || spec.gid != 0)) {
      // Groups go before the user ID, since a process that has given up root may no longer change
      // them.
      if (setgroups(spec.groups.size(), spec.groups.data()) != 0)
        childFail("setgroups\n");
      if (setresgid(spec.gid, spec.gid, spec.gid) != 0)
        childFail("setresgid\n");
    }
    // An euid of -1 means the same as uid. With uid 1000 and euid 0, the real ID becomes 1000 and
    // the effective and saved IDs 0, as in a set-user-ID root program started by that user.
    uid_t euid = spec.euid == static_cast<uid_t>(-1) ? spec.uid : spec.euid;
    if (setresuid(spec.uid, euid, euid) != 0)
      childFail("setresuid\n");
    uid_t r, e, s;
    if (getresuid(&r, &e, &s) != 0 || r != spec.uid || e != euid || s != euid)
      childFail("unexpected IDs\n");
    // Set under the final IDs, so an unprivileged run can lower a hard limit but not raise it.
    for (const RunSpec::Limit& l : spec.limits) {
      struct rlimit value = {static_cast<rlim_t>(l.soft), static_cast<rlim_t>(l.hard)};
      if (setrlimit(l.resource, &value) != 0)
        childFail("setrlimit\n");
    }
    if (spec.timerSlackNs != 0 && prctl(PR_SET_TIMERSLACK, spec.timerSlackNs, 0, 0, 0) != 0)
      childFail("PR_SET_TIMERSLACK\n");
    if (!spec.oomScoreAdj.empty()) {
      // The ID change made /proc/self root's; a caller's own exec leaves it
      // the caller's.
      if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
        childFail("PR_SET_DUMPABLE\n");
      int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
      if (fd < 0 || ::write(fd, spec.oomScoreAdj.data(), spec.oomScoreAdj.size()) !=
                        static_cast<ssize_t>(spec.oomScoreAdj.size()))
        childFail("oom_score_adj\n");
      close(fd);
    }
    execve(spec.path.c_str(), argv.data(), envList);
    childFail("execve\n");
  }
  // The parent must drop the child's ends: while it held a write end of its own, the outputs would
  // never report their end.
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  in = pin[1];
  out = pout[0];
  err = perr[0];
  // The program writes its errors elsewhere, so this pipe is unused; -1 makes pump() pass over it.
  if (spec.stderrFd >= 0) {
    close(err);
    err = -1;
  }
}

// A status of -1 means that finish() has not recorded an end, so the child is killed and reaped
// here. The drain that follows never waits, and its 1000 rounds of at most 4096 bytes per stream
// bound it even if a surviving process keeps writing.
Run::~Run()
{
  if (in >= 0)
    close(in);
  if (pid > 0 && status == -1) {
    kill(pid, SIGKILL);
    testsupport::waitStatus(pid);
  }
  // What is already in the pipes (a coprocess that outlives the run may
  // hold them open): the last words of a killed run are often the reason.
  for (int rounds = 0; rounds < 1000 && (out >= 0 || err >= 0) && pump(0); rounds++) {
  }
  if (out >= 0)
    close(out);
  if (err >= 0)
    close(err);
  // The checks of a test are on what the run printed; the reason for a
  // failed one is in its standard error, which the root coprocess shares,
  // logging its own failures there.
  if (::testing::Test::HasFailure()) {
    std::printf("--- standard error of %s (pid %d) and its coprocess:\n%s\n"
                "--- standard output:\n%s\n--- end of run %d\n",
                path.c_str(), static_cast<int>(pid), stderrText.c_str(), stdoutText.c_str(),
                static_cast<int>(pid));
    std::fflush(stdout);
  }
}

// Loops because a pipe may take only part of the text. The outputs are not read meanwhile.
void Run::write(const std::string& text)
{
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(in, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("write to the child");
    done += static_cast<size_t>(n);
  }
}

void Run::closeInput()
{
  if (in >= 0)
    close(in);
  in = -1;
}

// One round of reading whatever is ready; false when both outputs ended or
// nothing came within the timeout.
bool Run::pump(int timeoutMs)
{
  // poll skips negative descriptors, so a stream that has ended can keep its place in the array.
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  if (out < 0 && err < 0)
    return false;
  int rv = poll(fds, 2, timeoutMs);
  // An interrupted wait counts as a round, so the caller comes back with the time that is then
  // left.
  if (rv < 0 && errno == EINTR)
    return true;
  if (rv <= 0)
    return false;
  int* fdSlot[2] = {&out, &err};
  std::string* dst[2] = {&stdoutText, &stderrText};
  for (int i = 0; i < 2; i++) {
    // A pipe whose writers are gone may report POLLHUP alone; the read then returns 0, which
    // closes the stream below.
    if (*fdSlot[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    char buf[4096];
    ssize_t n = read(*fdSlot[i], buf, sizeof(buf));
    if (n > 0) {
      dst[i]->append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(*fdSlot[i]);
      *fdSlot[i] = -1;
    }
  }
  return true;
}

// Returns the next complete line that starts with prefix, without its newline. scanned is the
// offset just past the last line returned, so lines up to there are not matched again, even those
// skipped on the way. With "a\nbc\n", a wait for "a" sets scanned to 2, and the next search can
// match only "bc". The result is empty when the output ends first, which records no failure, or
// when the deadline passes, which does.
std::string Run::waitForLine(const std::string& prefix)
{
  for (;;) {
    size_t start = 0;
    for (;;) {
      size_t nl = stdoutText.find('\n', start);
      if (nl == std::string::npos)
        break;
      if (nl >= scanned && stdoutText.compare(start, prefix.size(), prefix) == 0) {
        scanned = nl + 1;
        return stdoutText.substr(start, nl - start);
      }
      start = nl + 1;
    }
    if (out < 0)
      break;
    if (!pump(deadline.remainingMs())) {
      ADD_FAILURE() << "no line \"" << prefix << "\" from child " << pid
                    << " before the run's deadline";
      break;
    }
  }
  return "";
}

// Closing the input lets a program that reads to the end of it finish. Both outputs are drained
// before the wait, as a child blocked on a full pipe would never exit.
int Run::finish()
{
  closeInput();
  while (pump(deadline.remainingMs())) {
  }
  if (out >= 0 || err >= 0)
    ADD_FAILURE() << "the output of child " << pid << " did not end before the run's deadline";
  // The wait gets at least 5 seconds even when the deadline is used up: 3500 ms left would give 3,
  // so 5 is passed.
  status = testsupport::waitChild(pid, std::max(deadline.remainingMs() / 1000, 5));
  if (status < 0)
    throw std::runtime_error("waitpid");
  return status;
}

// The private mounts mean that the test itself must be allowed to mount, whatever uid the run then
// takes.
RunSpec rfbFrontSpec(const std::string& launcher, uid_t uid, gid_t gid)
{
  RunSpec spec;
  spec.path = launcher;
  spec.argv = {launcher, ":7", "-rfbport", "0"};
  spec.env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  spec.uid = uid;
  spec.gid = gid;
  spec.privateRootHome = true;
  spec.privateRunDir = true;
  return spec;
}

// With empty input nothing is written, and the program finds its standard input at its end once
// finish() closes it.
Outcome runToEnd(const RunSpec& spec, const std::string& input)
{
  Run run(spec);
  if (!input.empty())
    run.write(input);
  int status = run.finish();
  return Outcome{status, run.stdoutText, run.stderrText};
}

void installFile(const std::string& from, const std::string& to, uid_t uid, gid_t gid, mode_t mode)
{
  std::ifstream src(from, std::ios::binary);
  if (!src)
    throw std::runtime_error("cannot read " + from);
  // O_EXCL refuses a target that exists, and mode 0600 keeps other users out until the owner and
  // the final mode are set.
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot create " + to);
  char buf[65536];
  // The last, short block makes read() fail but still sets gcount(): 70000 bytes come as 65536 and
  // then 4464.
  while (src.read(buf, sizeof(buf)) || src.gcount() > 0) {
    const char* p = buf;
    size_t left = static_cast<size_t>(src.gcount());
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) {
        close(fd);
        throw std::runtime_error("cannot write " + to);
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // The owner first: fchown clears the set-user-ID bit.
  bool ok = fchown(fd, uid, gid) == 0 && fchmod(fd, mode) == 0;
  close(fd);
  if (!ok)
    throw std::runtime_error("cannot set owner or mode of " + to);
}

// The path follows from the launcher's own: /tmp/x/prog gets /tmp/x/qel/config.d/prog-root.
// Directories that exist are kept, and an earlier parameter file is overwritten.
void writeCoprocessParameters(const std::string& launcher, const std::string& text)
{
  size_t slash = launcher.rfind('/');
  std::string dir = slash == std::string::npos ? "." : launcher.substr(0, slash);
  std::string name = launcher.substr(slash == std::string::npos ? 0 : slash + 1);
  for (const std::string& d : {dir + "/qel", dir + "/qel/config.d"}) {
    if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("mkdir " + d + ": " + std::strerror(errno));
  }
  std::string path = dir + "/qel/config.d/" + name + "-root";
  std::ofstream out(path, std::ios::trunc);
  out << text;
  // Closed before the check, so that an error in writing out the buffer is seen too.
  out.close();
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

// Without nodelay, pam_unix asks for a pause after each failed password.
const char* const pamUnixWithoutDelay =
    "auth required pam_unix.so nodelay\n"
    "account required pam_unix.so\n";

std::vector<pid_t> childrenOf(pid_t parent)
{
  std::vector<pid_t> found;
  DIR* d = opendir("/proc");
  if (!d)
    return found;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only names that are numbers throughout are processes.
    if (pid <= 0 || *end)
      continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name may hold spaces and parentheses: the fields follow the last
    // ')'.
    size_t close = text.rfind(')');
    // A process that ended since the directory was read leaves the text empty and is skipped here.
    if (close == std::string::npos)
      continue;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent)
      found.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  return found;
}

// Splits the values of one field at white space, so "Uid:" gives four strings. The colon in the
// key keeps a name from matching a longer one that starts with it.
std::vector<std::string> procStatus(pid_t pid, const char* name)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  std::string key = std::string(name) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) != 0)
      continue;
    std::istringstream values(line.substr(key.size()));
    std::vector<std::string> out;
    std::string v;
    while (values >> v)
      out.push_back(v);
    return out;
  }
  return {};
}

// For files whose items end in a zero byte, such as cmdline and environ; empty arguments are kept
// as empty strings.
std::vector<std::string> procList(pid_t pid, const char* file)
{
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  std::vector<std::string> out;
  std::string item;
  while (std::getline(f, item, '\0'))
    out.push_back(item);
  return out;
}

std::string fdTarget(pid_t pid, int fd)
{
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char buf[4096];
  // readlink adds no terminator, so the string is built from the length returned.
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n < 0)
    return "";
  return std::string(buf, static_cast<size_t>(n));
}

// Sorted by number. A descriptor closed between the listing and the readlink appears with an empty
// target, and a process that lists itself also sees the one opened here.
std::vector<std::pair<int, std::string>> fdList(pid_t pid)
{
  std::vector<std::pair<int, std::string>> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d)
    return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    int fd = std::atoi(e->d_name);
    out.emplace_back(fd, fdTarget(pid, fd));
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Starts after the name, so the first element is field 3, the state, and field n is at index n -
// 3: the user time, field 14, is at 11.
std::vector<std::string> procStat(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  size_t close = text.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos)
    return out;
  std::istringstream fields(text.substr(close + 1));
  std::string f;
  while (fields >> f)
    out.push_back(f);
  return out;
}

}  // namespace ridotest
