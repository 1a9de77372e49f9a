#include "rido/RootCoprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/ioprio.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "lib1/io/unix/SocketUtil.h"
#include "lib1/os/Env.h"
#include "lib1/plat/String.h"

namespace {

// In name order, which is the order they are set again.
const char* const keptVariables[] = {"LANG", "LC_ALL", "LC_MESSAGES", "TZ"};
const int keptCount = sizeof(keptVariables) / sizeof(keptVariables[0]);

// Every descriptor but 0-2 and those the launch arranged for the child is
// closed at the exec. Marking them leaves the error pipe and the program's
// descriptor working until then.
void closeOthersAtExec(const std::map<int, int>& arranged)
{
  unsigned first = 3;
  bool ranged = true;
  for (const auto& entry : arranged) {
    unsigned kept = static_cast<unsigned>(entry.first);
    if (kept < first)
      continue;
    if (kept > first && close_range(first, kept - 1, CLOSE_RANGE_CLOEXEC) != 0)
      ranged = false;
    first = kept + 1;
  }
  if (close_range(first, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    ranged = false;
  if (ranged)
    return;
  // Kernels without CLOSE_RANGE_CLOEXEC: one descriptor at a time.
  int last = descriptorTableEnd();
  for (int fd = 3; fd < last; fd++) {
    if (arranged.count(fd) == 0)
      fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// The coprocess's resource limits, soft and hard. Every one is set, so
// that none of the caller's reaches root. `needed`: the coprocess's work
// depends on the soft limit, so a launch that cannot give it fails.
struct Limit {
  int resource;
  rlim_t soft;
  rlim_t hard;
  bool needed;
  const char* what;  // the failure's text, which names the limit
};

// The failure's text is written between fork and exec, so it is made here,
// not formatted there.
#define LIMIT(resource, soft, hard, needed) \
  { resource, soft, hard, needed, "setrlimit(" #resource ")" }

const rlim_t unlimited = RLIM_INFINITY;

const Limit limits[] = {
    // Key generation and PAM take what they take: a caller's CPU or
    // file-size limit would kill root half-way through writing the key
    // file or the failure blacklist.
    LIMIT(RLIMIT_CPU, unlimited, unlimited, true),
    LIMIT(RLIMIT_FSIZE, unlimited, unlimited, true),
    // Memory as the kernel gives every root service: no limit but the
    // stack's usual soft 8 MiB. An unlimited stack would move the kernel
    // to its older, less random memory layout.
    LIMIT(RLIMIT_DATA, unlimited, unlimited, true),
    LIMIT(RLIMIT_STACK, 8 << 20, unlimited, true),
    LIMIT(RLIMIT_AS, unlimited, unlimited, true),
    LIMIT(RLIMIT_RSS, unlimited, unlimited, false),
    LIMIT(RLIMIT_MEMLOCK, 8 << 20, 8 << 20, false),
    // A core file would hold the private key and passwords.
    LIMIT(RLIMIT_CORE, 0, 0, false),
    // select() watches descriptors below 1024 only, which the socket
    // utilities make the soft limit anyway; the coprocess holds a handful.
    LIMIT(RLIMIT_NOFILE, 1024, 1024, true),
    // Root is not held to a process count, and only root can signal the
    // coprocess: a caller's small value could only starve it.
    LIMIT(RLIMIT_NPROC, unlimited, unlimited, false),
    LIMIT(RLIMIT_SIGPENDING, unlimited, unlimited, false),
    // The rest as the kernel sets them for every process.
    LIMIT(RLIMIT_LOCKS, unlimited, unlimited, false),
    LIMIT(RLIMIT_MSGQUEUE, 819200, 819200, false),
    LIMIT(RLIMIT_NICE, 0, 0, false),
    LIMIT(RLIMIT_RTPRIO, 0, 0, false),
    LIMIT(RLIMIT_RTTIME, unlimited, unlimited, false),
};

#undef LIMIT

void setLimit(const Limit& l, int errFd)
{
  struct rlimit value = {l.soft, l.hard};
  if (setrlimit(l.resource, &value) == 0)
    return;
  int err = errno;
  // Without the capability to raise a hard limit, which containers may
  // withhold even from root, the caller's hard limit stays, and the soft
  // one is ours as far as it allows. A needed limit that it cuts short
  // ends the launch instead.
  struct rlimit current;
  if (err != EPERM || getrlimit(l.resource, &current) != 0 || current.rlim_max >= l.hard)
    os::LaunchProcess::childFailed(errFd, err, l.what);
  value.rlim_max = current.rlim_max;
  if (value.rlim_cur > current.rlim_max) {
    if (l.needed)
      os::LaunchProcess::childFailed(errFd, err, l.what);
    value.rlim_cur = current.rlim_max;
  }
  if (setrlimit(l.resource, &value) != 0)
    os::LaunchProcess::childFailed(errFd, errno, l.what);
}

// The timer slack that the kernel gives every process (the fork copied the
// caller's).
const unsigned long defaultTimerSlackNs = 50000;

// The scheduling that the kernel gives every process, not the caller's: a
// caller's nice value, idle, batch or real-time policy, CPU list, I/O class
// or timer slack would slow root down, and with it every user's printer
// changes and session ends while the coprocess holds the lock on printer
// names; a real-time policy would also let root's loops starve the
// caller's machine. (A caller's SCHED_RESET_ON_FORK never gets here: the
// fork drops it.) The kernel lets a process lower its own priority, and
// root raise it; where root may not (a container that withholds
// CAP_SYS_NICE), a caller who lowered it does not get a coprocess.
void setDefaultScheduling(int errFd)
{
  // Every timed wait of the coprocess, the pauses between its tries for the
  // names lock among them, may end late by the slack: a caller's seconds
  // would stretch each by as much. Zero would restore the slack that the
  // fork copied, not the kernel's.
  if (prctl(PR_SET_TIMERSLACK, defaultTimerSlackNs, 0, 0, 0) != 0)
    os::LaunchProcess::childFailed(errFd, errno, "prctl(PR_SET_TIMERSLACK)");
  struct sched_param param = {};
  param.sched_priority = 0;
  if (sched_setscheduler(0, SCHED_OTHER, &param) != 0)
    os::LaunchProcess::childFailed(errFd, errno, "sched_setscheduler");
  if (setpriority(PRIO_PROCESS, 0, 0) != 0)
    os::LaunchProcess::childFailed(errFd, errno, "setpriority");
  // Every CPU of the largest kernel configuration; the kernel keeps those
  // that the process's cpuset allows. Straight to the kernel, which takes
  // a mask longer than its own.
  cpu_set_t every[8192 / CPU_SETSIZE];
  memset(every, 0xff, sizeof(every));
  if (syscall(SYS_sched_setaffinity, 0, sizeof(every), every) != 0)
    os::LaunchProcess::childFailed(errFd, errno, "sched_setaffinity");
  // No class: the I/O priority follows the nice value, as by default.
  if (syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0)) != 0)
    os::LaunchProcess::childFailed(errFd, errno, "ioprio_set");
}

// The out-of-memory killer weighs the coprocess as it does any process,
// not as its caller asked: a caller's high value would make root the first
// to be killed when memory runs short, before it removes its printers.
// Root may lower the value; where it may not (the caller's service manager
// set a floor, and a container withholds CAP_SYS_RESOURCE), the caller
// does not get a coprocess.
void setDefaultOomScore(int errFd)
{
  int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    os::LaunchProcess::childFailed(errFd, errno, "open(/proc/self/oom_score_adj)");
  if (write(fd, "0", 1) != 1) {
    int err = errno;
    close(fd);
    os::LaunchProcess::childFailed(errFd, err, "write(/proc/self/oom_score_adj)");
  }
  close(fd);
}

}  // namespace

bool RootCoprocess::isSafeTz(const char* value)
{
  const char* p = value;
  if (*p == ':')
    p++;
  if (*p == '/')
    return false;
  // Every component, "a/../b" as much as "../x" or "x/..".
  while (*p) {
    const char* end = std::strchr(p, '/');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.')
      return false;
    if (!end)
      break;
    p = end + 1;
  }
  return true;
}

void RootCoprocess::beforeExec(os::LaunchProcess* lp, int* errFd)
{
  plat::String kept[keptCount];
  for (int i = 0; i < keptCount; i++) {
    const char* value = std::getenv(keptVariables[i]);
    if (value && (std::strcmp(keptVariables[i], "TZ") != 0 || isSafeTz(value)))
      kept[i] = value;
  }
  os::clearEnv();
  for (int i = 0; i < keptCount; i++) {
    if (kept[i].get())
      os::setEnv(keptVariables[i], kept[i].get());
  }

  // Nothing of the caller's process state comes along: not its groups, its
  // session and terminal (whose Ctrl-C or hang-up would kill the coprocess
  // before it removes its printers), its ignored or blocked signals, its
  // working directory or its descriptors.
  if (setgroups(0, nullptr) != 0)
    os::LaunchProcess::childFailed(*errFd, errno, "setgroups");
  if (setuid(0) != 0)
    os::LaunchProcess::childFailed(*errFd, errno, "setuid");
  if (setgid(0) != 0)
    os::LaunchProcess::childFailed(*errFd, errno, "setgid");
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || ruid != 0 || euid != 0 || suid != 0)
    os::LaunchProcess::childFailed(*errFd, EPERM, "Unexpected uid");
  if (getresgid(&rgid, &egid, &sgid) != 0 || rgid != 0 || egid != 0)
    os::LaunchProcess::childFailed(*errFd, EPERM, "Unexpected gid");
  if (getgroups(0, nullptr) != 0)
    os::LaunchProcess::childFailed(*errFd, EPERM, "Unexpected groups");

  if (setsid() < 0)
    os::LaunchProcess::childFailed(*errFd, errno, "setsid");
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // SIGKILL, SIGSTOP and the C library's own signals refuse; they need
  // nothing.
  for (int sig = 1; sig < NSIG; sig++)
    sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
    os::LaunchProcess::childFailed(*errFd, errno, "sigprocmask");
  if (chdir("/") != 0)
    os::LaunchProcess::childFailed(*errFd, errno, "chdir");
  // After the descriptors: with a caller's higher limit, descriptors above
  // the coprocess's own may be open still, and marking them one at a time
  // reads the limit.
  closeOthersAtExec(lp->childDup);
  for (const Limit& l : limits)
    setLimit(l, *errFd);
  setDefaultScheduling(*errFd);
  setDefaultOomScore(*errFd);
  // Not the caller's descriptor limit back at the exec.
  lp->restoreFdLimit = false;

  umask(022);
}
