/*
 * Launches programs by fork and exec and looks after the children. Redirections gather in
 * childDup, start() copies them into a ChildPlan, and the forked child closes the parent's ends,
 * puts its descriptors in place, runs the callback and executes argv. A failure on that way
 * becomes a record on the error pipe, which the parent reads to its end before start() returns.
 * Afterwards exactly one owner holds the pid: the launch object, a Monitor or the PidManager list.
 * Handing it on sets the old holder's pid to -1, and waitForPid does the same once the child is
 * reaped, so no number is waited for twice.
 */
#include "lib1/os/unix/LaunchProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

extern char** environ;

#include "lib1/io/FdIo.h"
#include "lib1/io/FdManager.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/loc/Format.h"
#include "lib1/loc/Localize.h"
#include "lib1/os/AppInfo.h"
#include "lib1/os/OsMessages.h"
#include "lib1/os/unix/Executable.h"
#include "lib1/os/unix/UnixIo.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Time.h"

namespace os {

namespace {

// The elevation title is translated here, so the texts come first.
const osMessages osTexts;

plat::LogWriter vlog("LaunchProcess");

// Assertions of this module name it without the file's extension.
const char* const sourceName = "lib1/os/unix/LaunchProcess";

// The longest text of an error record; the record is one write of at most
// 127 bytes, so it reaches the pipe whole.
const int maxReportText = 122;

// Record layout: four bytes of err, highest first, one length byte, then the text without a
// terminator. For err 2 and "dup2" that is 0 0 0 2 4 'd' 'u' 'p' '2', nine bytes. It uses just the
// stack and write(), because it runs between fork and exec.
void writeErrorRecord(int fd, int err, const char* what)
{
  unsigned char record[5 + maxReportText];
  size_t len = strlen(what);
  if (len > (size_t)maxReportText)
    len = maxReportText;
  record[0] = (unsigned char)((unsigned)err >> 24);
  record[1] = (unsigned char)((unsigned)err >> 16);
  record[2] = (unsigned char)((unsigned)err >> 8);
  record[3] = (unsigned char)err;
  record[4] = (unsigned char)len;
  memcpy(record + 5, what, len);
  ssize_t rv;
  do {
    rv = write(fd, record, 5 + len);
  } while (rv < 0 && errno == EINTR);
}

// A SystemException whose message is only `text`: a child that failed
// without a system error (an exception of its callback) has no error text.
plat::SystemException reportedFailure(const char* text, int err)
{
  if (err != 0)
    return plat::SystemException(text, err);
  // The constructor's own text is thrown away, so that the message holds nothing but the reported
  // text.
  plat::SystemException e(nullptr, 0);
  e.text[0] = 0;
  plat::strAppend(e.text, sizeof(e.text), text);
  return e;
}

// The context of a SystemException without the suffix that setErrno added,
// so that the parent does not append it a second time.
void exceptionContext(char* out, int outSize, const plat::Exception& e, int* err)
{
  *err = 0;
  out[0] = 0;
  plat::strAppend(out, outSize, e.text);
  const plat::SystemException* se = dynamic_cast<const plat::SystemException*>(&e);
  if (!se)
    return;
  *err = se->error;
  // An exception built without a context shows which text the error number alone produces. If that
  // is X, a message "open: X" is cut to "open", and a message that is just X becomes empty.
  plat::SystemException suffixOnly(nullptr, se->error);
  char suffix[sizeof(suffixOnly.text) + 2];
  suffix[0] = 0;
  if (strlen(out) > strlen(suffixOnly.text))
    plat::strAppendf(suffix, sizeof(suffix), ": %s", suffixOnly.text);
  else
    plat::strAppend(suffix, sizeof(suffix), suffixOnly.text);
  size_t len = strlen(out), slen = strlen(suffix);
  if (len >= slen && strcmp(out + len - slen, suffix) == 0)
    out[len - slen] = 0;
}

// Called from destructors, so an exception of waitForPid is logged here and not passed on. It
// blocks until the child ends, or returns at once when *pid is -1.
void pidCleanup(pid_t* pid, const char* name)
{
  try {
    waitForPid(pid, nullptr, false, name);
  } catch (plat::Exception& e) {
    vlog.error("~PidCleanup: %s", e.text);
  }
}

// Reaps the children that nobody waits for, on SIGCHLD.
class PidManager : public SignalHandler::Callback {
public:
  PidManager() { SignalHandler::instance().setHandler(SIGCHLD, this, true); }
  ~PidManager() override { SignalHandler::instance().setHandler(SIGCHLD, this, false); }

  // Looks at each listed child by its own number, not with waitpid(-1), so children that belong to
  // a launch object or a Monitor are not reaped here. The signal number is not used, which lets
  // addDetachedPid call this directly. A pid stays listed only while its child still runs; after
  // an error it is logged and dropped.
  void handleSignal(int signal) override
  {
    std::vector<pid_t> still;
    for (pid_t p : pids) {
      int status;
      pid_t rv = waitpid(p, &status, WNOHANG);
      if (rv > 0 && (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)))
        logChildExit(p, "<detached>", status);
      if (rv < 0)
        vlog.error("waitpid(%lu) detached: %s", (unsigned long)p, strerror(errno));
      if (rv == 0)
        still.push_back(p);
    }
    pids.swap(still);
  }

  std::vector<pid_t> pids;
};

// Created on first use, and that is the moment the SIGCHLD handler is registered.
PidManager& pidManager()
{
  static PidManager manager;
  return manager;
}

// After arrangeDescriptors the child's descriptor `target` refers to what `source` referred to
// before. Equal numbers mean that the descriptor stays where it is.
struct Redirection {
  int target;
  int source;
};

// Everything the child needs, prepared before the fork so that the child
// allocates nothing.
struct ChildPlan {
  // The caller's pipe and socket ends plus the read end of the error pipe, all closed in the
  // child.
  std::vector<int> parentEnds;
  std::vector<Redirection> pairs;
  // The highest number among all targets and sources; descriptors that must step aside are parked
  // above it.
  int maxFd;
  int errFd;
};

bool isOpen(int fd)
{
  struct stat st;
  return fstat(fd, &st) == 0;
}

// Puts the descriptors in place: steps that fail report "dup2" or "fcntl".
void arrangeDescriptors(ChildPlan& plan)
{
  // Three passes: park endangered sources, copy, then close leftovers and set inheritance. Take 0
  // from 1, 1 from 0 and the error pipe on 5: the sources are first copied to 6 and 7 if those are
  // free, then 6 goes to 0 and 7 to 1, and finally 6 and 7 are closed. Copying directly would lose
  // one of the two.
  std::vector<Redirection>& pairs = plan.pairs;
  size_t n = pairs.size();
  for (size_t i = 0; i < n; i++) {
    for (size_t j = 0; j < n; j++) {
      if (j == i || pairs[j].target == pairs[j].source || pairs[j].target != pairs[i].source)
        continue;
      // Another redirection will overwrite this source before it is copied:
      // move it above every descriptor in use first.
      int moved = plan.maxFd + 1;
      // Copying onto a number that is open would silently close what it refers to, so occupied
      // numbers are skipped.
      while (isOpen(moved))
        moved++;
      if (!tryDupTo(pairs[i].source, moved))
        LaunchProcess::childFailed(plan.errFd, errno, "dup2");
      plan.maxFd = moved;
      // The old number needs no close: it is another pair's target and is overwritten in the next
      // pass.
      pairs[i].source = moved;
      break;
    }
  }
  for (size_t i = 0; i < n; i++) {
    if (pairs[i].source != pairs[i].target && !tryDupTo(pairs[i].source, pairs[i].target))
      LaunchProcess::childFailed(plan.errFd, errno, "dup2");
  }
  for (size_t i = 0; i < n; i++) {
    if (pairs[i].source != pairs[i].target) {
      bool alsoTarget = false;
      // A source that is also a target now holds a redirected descriptor, so closing it would undo
      // that redirection.
      for (size_t j = 0; j < n; j++)
        alsoTarget = alsoTarget || pairs[j].target == pairs[i].source;
      if (!alsoTarget)
        close(pairs[i].source);
    }
    // The error pipe stays close-on-exec: a successful exec closes it.
    if (pairs[i].target != plan.errFd && !trySetInheritable(pairs[i].target, true, false))
      LaunchProcess::childFailed(plan.errFd, errno, "fcntl");
  }
}

// Reads the child's report: nothing at all means the exec happened (or the
// child ended without a report, which cannot be told apart from an exec);
// a whole record is raised; a cut-off record or a read error is a failure
// too, since the child's state is then unknown.
void readChildReport(int fd)
{
  // The length byte can say up to 255, so the buffers here have room for that, although the writer
  // stops at maxReportText.
  unsigned char record[5 + 255];
  int got = 0;
  int need = 5;
  while (got < need) {
    ssize_t rv = read(fd, record + got, need - got);
    if (rv < 0 && errno == EINTR)
      continue;
    if (rv < 0)
      throw plat::SystemException("LaunchProcess: read(error pipe)", errno);
    if (rv == 0)
      break;
    got += (int)rv;
    // The first reads ask for no more than the five header bytes, so got meets 5 exactly once;
    // from there the length byte sets the goal. With length 0 the loop ends right here.
    if (got == 5)
      need = 5 + record[4];
  }
  if (got == 0)
    return;
  if (got < need)
    throw plat::Exception("LaunchProcess: incomplete error report from the child");
  int err = (int)(((unsigned)record[0] << 24) | ((unsigned)record[1] << 16) |
                  ((unsigned)record[2] << 8) | record[3]);
  char text[256];
  memcpy(text, record + 5, record[4]);
  text[record[4]] = 0;
  throw reportedFailure(text, err);
}

// Restores the signal mask on each way out of the parent's part of start(), exceptions included.
// The child sets m to null, since it restores the mask itself at a different point.
struct MaskGuard {
  explicit MaskGuard(SignalHandler::SavedMask* m_) : m(m_) {}
  ~MaskGuard()
  {
    if (m)
      SignalHandler::instance().restoreMask(m);
  }
  SignalHandler::SavedMask* m;
};

struct FdGuard {
  explicit FdGuard(int fd_) : fd(fd_) {}
  ~FdGuard()
  {
    if (fd >= 0)
      close(fd);
  }
  int fd;
};

// Collects pointers, not copies; the LaunchProcess constructor copies the strings. The argument
// list must end with a null pointer, otherwise va_arg reads past its end.
void collectArgs(std::vector<const char*>& out, const char* program, va_list args)
{
  out.push_back(program);
  while (const char* a = va_arg(args, const char*))
    out.push_back(a);
}

}  // namespace

// Empty args are allowed: argv then holds just the null entry, and the child runs the callback and
// exits with 0 without executing a program.
LaunchProcess::LaunchProcess(const std::vector<const char*>& args, int detachLevel)
  : callback(nullptr), execFd(-1), restoreFdLimit(true), pid(-1), dl(detachLevel), used(false)
{
  argv.push_back(nullptr);
  setArgs(args);
}

LaunchProcess::~LaunchProcess()
{
  // Level 1 gives a running child to the detached list, which sets pid to -1, so the wait below is
  // skipped. At level 0 the destructor blocks until the child has ended.
  if (dl == 1)
    setDetachLevel(2);
  // Entries are left here only when start() was not called or threw before the parent closed its
  // copies.
  for (auto& entry : childDup)
    close(entry.second);
  childDup.clear();
  parentEnds.clear();
  if (pid != -1)
    pidCleanup(&pid, name());
  for (char* a : argv)
    delete[] a;
}

// The old strings are freed before the new ones are copied, so args must not point into the
// present argv.
void LaunchProcess::setArgs(const std::vector<const char*>& args)
{
  for (char* a : argv)
    delete[] a;
  argv.clear();
  for (const char* a : args)
    argv.push_back(plat::strDup(a));
  argv.push_back(nullptr);
}

const char* LaunchProcess::name() const
{
  return argv[0] ? argv[0] : "<forked>";
}

void LaunchProcess::redirect(int childFd, int parentFd)
{
  childDup[childFd] = parentFd;
}

void LaunchProcess::redirectDup2(int from, int to)
{
  auto i = childDup.find(from);
  PLAT_ASSERT_MSG_AT(i != childDup.end(), sourceName, __LINE__, "redirectDup2: fd %d not redirected",
                     from);
  // Close-on-exec like every descriptor here: only the child's copy is to
  // survive an exec.
  int copy = fcntl(i->second, F_DUPFD_CLOEXEC, 0);
  if (copy < 0)
    throw plat::SystemException("dup", errno);
  redirect(to, copy);
}

void LaunchProcess::redirectFile(bool readOnly, int childFd, const char* path, bool append)
{
  int flags = readOnly ? O_RDONLY : O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
  redirect(childFd, plat::fileOpenFd(path, flags, 0600));
}

// Registers both ends of a new pair. If the child's end cannot be moved, both are closed and the
// parent's end is forgotten before the exception, so the caller has nothing to release.
int LaunchProcess::addChildEnd(int parentEnd, int childEnd, int* childFd)
{
  parentEnds.insert(parentEnd);
  if (*childFd >= 0) {
    redirect(*childFd, childEnd);
    return parentEnd;
  }
  // The end keeps its own number in the child, unless that number is
  // already promised to another redirection, which it would replace.
  if (childDup.count(childEnd)) {
    // Searching from above the highest promised number guarantees a free target. With targets 0, 1
    // and 5 promised and childEnd 5, the end moves to 6 or higher.
    int above = childDup.rbegin()->first + 1;
    int moved = fcntl(childEnd, F_DUPFD_CLOEXEC, above);
    if (moved < 0) {
      int err = errno;
      close(childEnd);
      close(parentEnd);
      parentEnds.erase(parentEnd);
      throw plat::SystemException("dup", err);
    }
    close(childEnd);
    childEnd = moved;
  }
  *childFd = childEnd;
  redirect(childEnd, childEnd);
  return parentEnd;
}

int LaunchProcess::redirectPipe(int direction, int* childFd)
{
  int fds[2];
  createPipe(fds);
  if (direction == 0)
    return addChildEnd(fds[0], fds[1], childFd);
  return addChildEnd(fds[1], fds[0], childFd);
}

int LaunchProcess::redirectSocketPair(int* childFd)
{
  int fds[2];
  createSocketPair(fds);
  return addChildEnd(fds[0], fds[1], childFd);
}

// Descriptor 2 is a duplicate of 1 and not a second opening of the file, so both share one file
// offset and do not write over each other.
void LaunchProcess::redirectOutputToFile(const char* path, bool append)
{
  redirectFile(false, 1, path, append);
  redirectDup2(1, 2);
}

int LaunchProcess::redirectStdioSocket()
{
  int childFd = 0;
  int parentEnd = redirectSocketPair(&childFd);
  try {
    redirectDup2(0, 1);
  } catch (...) {
    // The caller gets no descriptor when this throws, so the parent's end is closed here. The
    // child's end stays in childDup for the destructor.
    parentEnds.erase(parentEnd);
    close(parentEnd);
    throw;
  }
  return parentEnd;
}

io::FdIo* LaunchProcess::startWithIo()
{
  int parentEnd = redirectStdioSocket();
  try {
    start();
  } catch (...) {
    close(parentEnd);
    throw;
  }
  return new io::FdIo(parentEnd);
}

void LaunchProcess::childFailed(int errFd, int err, const char* what)
{
  writeErrorRecord(errFd, err, what);
  _exit(1);
}

void LaunchProcess::start()
{
  PLAT_ASSERT_AT(!used, sourceName, __LINE__);
  used = true;

  // Without a redirection of its own the child reads end of file from standard input, and does not
  // compete for the parent's.
  if (!childDup.count(0))
    redirectFile(true, 0, "/dev/null", false);

  // With -1 the write end keeps its own number, or moves if that number is already a target.
  // redirectPipe also enters it in childDup, so this must come before the plan is filled.
  int errWrite = -1;
  int errRead = redirectPipe(0, &errWrite);
  // The guard owns the read end from here on; it is added to the plan's list separately, so that
  // the child still closes it.
  parentEnds.erase(errRead);
  FdGuard errReadGuard(errRead);

  ChildPlan plan;
  plan.parentEnds.assign(parentEnds.begin(), parentEnds.end());
  plan.parentEnds.push_back(errRead);
  plan.maxFd = 0;
  for (auto& entry : childDup) {
    plan.pairs.push_back({entry.first, entry.second});
    plan.maxFd = std::max(plan.maxFd, std::max(entry.first, entry.second));
  }
  plan.errFd = errWrite;

  SignalHandler& signals = SignalHandler::instance();
  SignalHandler::SavedMask mask;
  // Signals stay blocked across the fork, so that the child gets to resetHandlers before its mask
  // is restored.
  signals.blockSignals(&mask);
  bool inChild;
  {
    MaskGuard restore(&mask);
    if (dl >= 2) {
      // pid stays -1 on this path: the intermediate child is already reaped and the grandchild is
      // not a child of this process. wait() and detachMonitored() therefore throw after such a
      // start.
      inChild = forkDetached(&errWrite);
    } else {
      pid_t child = fork();
      if (child < 0)
        throw plat::SystemException("fork", errno);
      inChild = child == 0;
      if (!inChild)
        pid = child;
    }
    if (inChild) {
      restore.m = nullptr;
      signals.resetHandlers(&mask);
      signals.restoreMask(&mask);
      // Must come before arrangeDescriptors, because a parent's end may have the same number as a
      // target and closing it later would close the redirected descriptor. A write end left open
      // in the child would also keep a reader of that pipe from seeing its end.
      for (int fd : plan.parentEnds)
        close(fd);
      arrangeDescriptors(plan);
      if (callback) {
        // No exception may leave this block: it would unwind into the child's copy of the caller's
        // code, and two processes would go on running it.
        try {
          callback->beforeExec(this, &plan.errFd);
        } catch (plat::Exception& e) {
          char text[256];
          int err;
          exceptionContext(text, sizeof(text), e, &err);
          childFailed(plan.errFd, err, text);
        } catch (std::exception& e) {
          childFailed(plan.errFd, 0, e.what());
        } catch (...) {
          childFailed(plan.errFd, 0, "unknown exception in the child");
        }
      }
      if (!argv[0])
        _exit(0);
      restoreForChild(restoreFdLimit);
      if (execFd >= 0)
        fexecve(execFd, argv.data(), environ);
      else
        execvp(argv[0], argv.data());
      // Reached only when the exec failed. errno is saved before the formatting below can change
      // it.
      int err = errno;
      char what[128] = "";
      plat::strAppendf(what, sizeof(what), "execvp(%s)", argv[0]);
      childFailed(plan.errFd, err, what);
    }

    // The parent's copy of the error pipe's write end is among these. While it is open, the read
    // below would not see the end of the pipe, and a successful start would hang.
    for (auto& entry : childDup)
      close(entry.second);
    childDup.clear();
    parentEnds.clear();
    // Blocks until the child executes its program, reports or ends, so a slow callback delays
    // start(). If this throws below level 2, pid is still set and the destructor deals with the
    // child.
    readChildReport(errRead);
  }
}

bool LaunchProcess::elevate(const char* title)
{
  const char* component = AppInfo::pathComponent();
  // Only the program shipped beside the own executable, or the one in the
  // system configuration directory: a relative name must never be found
  // through the current directory.
  plat::String program;
  char* ownDir = nullptr;
  getExecutableDir(&ownDir, nullptr, false, false);
  plat::String dir;
  dir.adopt(ownDir);
  if (dir.get()) {
    plat::DString beside("%s/%s/%selevate", dir.get(), component, component);
    program = searchPath(beside.get(), false);
  }
  // The fallback path is not tested here; if nothing can be executed there, start() raises the
  // child's report.
  if (program.isNull()) {
    const char* sysDir = AppInfo::systemConfigDir.get();
    plat::DString fallback("%s/%selevate", sysDir ? sysDir : "", component);
    program = fallback.get();
  }
  plat::String titleText;
  if (title) {
    loc::FormatArg arg(title);
    loc::format(titleText, loc::translate("os_unixelevation_title", __FILE__, __LINE__, true), &arg);
  } else {
    titleText = "%s";
  }
  // The title goes in first and the program then in front of it, so arguments {a, b} become
  // {program, title, a, b}. release() hands the strings to argv, whose entries the destructor
  // frees.
  argv.insert(argv.begin(), titleText.release());
  argv.insert(argv.begin(), program.release());
  start();
  return true;
}

// A timeout leaves pid set, so the call can be repeated. Once the child is reaped, pid is -1 and a
// further call throws.
bool LaunchProcess::wait(int* status, int timeoutMs)
{
  if (pid == -1)
    throw plat::Exception("LaunchProcess: process detached or not started");
  const char* who = name();
  int raw = 0;
  bool ended = false;
  if (timeoutMs < 0) {
    ended = waitForPid(&pid, &raw, false, who);
  } else if (timeoutMs == 0) {
    ended = waitForPid(&pid, &raw, true, who);
  } else {
    // A tenth of the timeout, but at least 50 ms and at most 1000 ms: 300 gives 50, 2000 gives 200
    // and 60000 gives 1000. The first look at the child comes without a delay.
    int interval = std::min(std::max(timeoutMs / 10, 50), 1000);
    plat::Time startTime = plat::timeMonotonic();
    int delay = 0;
    for (;;) {
      if (io::FdManager::current())
        pidManager();
      if (delay > 0) {
        struct timeval tv;
        tv.tv_sec = delay / 1000;
        tv.tv_usec = (delay % 1000) * 1000;
        // An interruption by a signal only means that the child is looked at earlier; the
        // remaining time is computed afresh below.
        if (select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno != EINTR)
          throw plat::SystemException("select", errno);
      }
      if (waitForPid(&pid, &raw, true, who)) {
        ended = true;
        break;
      }
      // The elapsed time is limited to 0..INT_MAX before it is narrowed to int. The last sleep is
      // cut to the time that remains, and the loop gives up only after one more look at the child.
      plat::Time elapsedTicks = (plat::timeMonotonic() - startTime) / plat::ticksPerMs;
      int elapsed = (int)std::min<plat::Time>(std::max<plat::Time>(elapsedTicks, 0), INT_MAX);
      int remaining = timeoutMs - std::min(elapsed, timeoutMs);
      delay = std::min(interval, remaining);
      if (delay == 0)
        break;
    }
  }
  if (ended && status)
    *status = exitCodeFromStatus(raw);
  return ended;
}

LaunchProcess::Monitor* LaunchProcess::detachMonitored(Monitor::Callback* cb)
{
  if (pid == -1)
    throw plat::Exception("LaunchProcess: process detached or not started");
  Monitor* m = new Monitor(pid, name(), cb);
  // The monitor now waits for this pid. Clearing it here keeps the destructor from waiting too,
  // and setting dl directly avoids the transfer to the detached list that setDetachLevel makes.
  pid = -1;
  dl = 2;
  return m;
}

void LaunchProcess::setDetachLevel(int dl_)
{
  PLAT_ASSERT_AT(dl_ >= dl, sourceName, __LINE__);
  dl = dl_;
  if (dl == 2 && pid != -1) {
    addDetachedPid(pid);
    pid = -1;
  }
}

void LaunchProcess::addDetachedPid(pid_t pid)
{
  if (!io::FdManager::current())
    return;
  PidManager& manager = pidManager();
  manager.pids.push_back(pid);
  // The child may have ended before it was listed, and its SIGCHLD is then already past, so look
  // once right away.
  manager.handleSignal(SIGCHLD);
}

LaunchProcess::Monitor::Monitor(pid_t pid_, const char* name_, Callback* callback_)
  : pid(pid_), name(name_), callback(callback_)
{
  SignalHandler::instance().setHandler(SIGCHLD, this, true);
}

LaunchProcess::Monitor::~Monitor()
{
  // Unregistered before the wait, so the end of the child awaited here is not reported to the
  // callback.
  SignalHandler::instance().setHandler(SIGCHLD, this, false);
  pidCleanup(&pid, name.get());
}

// SIGCHLD may concern another child; waitForPid then returns false and nothing happens. Reaping
// sets pid to -1, so childEnded is called at most once.
void LaunchProcess::Monitor::handleSignal(int signal)
{
  int raw = 0;
  if (waitForPid(&pid, &raw, true, name.get()) && callback)
    callback->childEnded(this, exitCodeFromStatus(raw));
}

void LaunchProcess::Monitor::kill(int signal)
{
  // A child already reaped has no process ID any more: its number may
  // belong to somebody else by now.
  if (pid == -1)
    return;
  try {
    killPid(pid, signal);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.text);
    // The child is given away, so childEnded will not be called for it any more.
    callback = nullptr;
    addDetachedPid(pid);
    pid = -1;
  }
}

// The intermediate child exits at once, which leaves the grandchild to be adopted and reaped by
// the system instead of the caller. As it does not lead the new session, it cannot acquire a
// controlling terminal by opening one.
bool forkDetached(int* errFd)
{
  pid_t child = fork();
  if (child < 0)
    throw plat::SystemException("fork", errno);
  if (child > 0) {
    int status;
    pid_t rv;
    do {
      rv = waitpid(child, &status, 0);
    } while (rv < 0 && errno == EINTR);
    PLAT_ASSERT_AT(rv > 0, sourceName, __LINE__);
    return false;
  }
  setsid();
  pid_t grandchild = fork();
  if (grandchild < 0) {
    if (errFd)
      LaunchProcess::childFailed(*errFd, errno, "fork");
    fprintf(stderr, "fork error %s\n", strerror(errno));
    // _exit, unlike exit, neither runs the caller's exit handlers nor flushes its stdio buffers a
    // second time in the copy.
    _exit(1);
  }
  if (grandchild > 0)
    _exit(0);
  return true;
}

// Returns false in two cases: *pid is -1, or noHang is set and the child still runs. *pid is also
// cleared when waitpid fails, so a pid that cannot be waited for is not tried again.
bool waitForPid(pid_t* pid, int* rawStatus, bool noHang, const char* name)
{
  if (*pid == -1)
    return false;
  int status = 0;
  pid_t rv;
  do {
    rv = waitpid(*pid, &status, noHang ? WNOHANG : 0);
  } while (rv < 0 && errno == EINTR);
  int err = errno;
  if (rv > 0) {
    if (rawStatus)
      *rawStatus = status;
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
      logChildExit(rv, name, status);
  }
  if (rv != 0)
    *pid = -1;
  if (rv < 0)
    throw plat::SystemException("waitpid", err);
  return rv > 0;
}

// Exit status 3 is logged as "status 3"; a signal appears by name, or by number when signalName
// knows none.
void logChildExit(pid_t pid, const char* name, int rawStatus)
{
  bool bySignal = WIFSIGNALED(rawStatus);
  int number = bySignal ? WTERMSIG(rawStatus) : WEXITSTATUS(rawStatus);
  const char* text = bySignal ? SignalHandler::signalName(number) : nullptr;
  char numberText[16] = "";
  if (!text)
    text = plat::strAppendf(numberText, "%d", number);
  vlog.debug("child %lu (%s) exited with %s %s", (unsigned long)pid, name ? name : "<unknown>",
             bySignal ? "signal" : "status", text);
}

void spawnDetached(const char* program, ...)
{
  std::vector<const char*> args;
  va_list ap;
  va_start(ap, program);
  collectArgs(args, program, ap);
  va_end(ap);
  // At level 2 pid stays -1, so the destructor returns without waiting for the program.
  LaunchProcess lp(args, 2);
  lp.start();
}

// The caller owns the returned descriptor, and closing it gives the program end of file, provided
// no other copy is open.
int spawnDetachedWithInput(const char* program, ...)
{
  std::vector<const char*> args;
  va_list ap;
  va_start(ap, program);
  collectArgs(args, program, ap);
  va_end(ap);
  LaunchProcess lp(args, 2);
  int childFd = 0;
  int input = lp.redirectPipe(1, &childFd);
  try {
    lp.start();
  } catch (...) {
    close(input);
    throw;
  }
  return input;
}

int runAndWait(const std::vector<const char*>& args)
{
  LaunchProcess lp(args, 0);
  lp.start();
  int status = -1;
  // Without a time limit this returns only after the child has ended, so -1 is replaced by the
  // decoded status unless an exception is thrown.
  lp.wait(&status, -1);
  return status;
}

int runAndWait(const char* program, ...)
{
  std::vector<const char*> args;
  va_list ap;
  va_start(ap, program);
  collectArgs(args, program, ap);
  va_end(ap);
  return runAndWait(args);
}

void killPid(pid_t pid, int signal)
{
  // kill() takes 0 and negative numbers as process groups or as every process it may signal, so a
  // cleared pid of -1 must not get through.
  PLAT_ASSERT_AT(pid > 0, sourceName, __LINE__);
  if (kill(pid, signal) == 0)
    return;
  int err = errno;
  const char* name = SignalHandler::signalName(signal);
  char number[16] = "";
  if (!name)
    name = plat::strAppendf(number, "%d", signal);
  throw plat::SystemExceptionFmt("kill(%ld,%s)", err, (long)pid, name);
}

}  // namespace os
