#include "lib1/os/unix/LaunchProcess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib1/io/FdIo.h"
#include "lib1/io/FdManager.h"
#include "lib1/loc/Localize.h"
#include "lib1/os/AppInfo.h"
#include "lib1/os/Env.h"
#include "lib1/os/unix/SignalHandler.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/StringParameter.h"
#include "lib1/plat/Time.h"
#include "tests/support/Deadline.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The real monotonic clock with every reading kept, in milliseconds: a
// timed wait reads it as it begins and after every check that finds the
// child still running, so the readings show how it paused, however long a
// loaded machine made the pauses.
std::vector<double> readingsMs;

plat::Time recordedClock(plat::Time, bool*)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  plat::Time now = ts.tv_sec * plat::ticksPerSecond + ts.tv_nsec / 100;
  readingsMs.push_back(static_cast<double>(now) / plat::ticksPerMs);
  return now;
}

// lp.wait(status, timeoutMs) with the clock's readings recorded.
bool recordedWait(os::LaunchProcess& lp, int* status, int timeoutMs)
{
  readingsMs.clear();
  plat::monotonicClockHook = recordedClock;
  bool ended = lp.wait(status, timeoutMs);
  plat::monotonicClockHook = nullptr;
  return ended;
}

std::string fdTarget(int fd)
{
  char buf[256];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, n) : "<closed>";
}

// The descriptors that any child inherits from this process (open and not
// close-on-exec), as /proc lists them.
std::set<std::string> inheritedFds()
{
  std::set<std::string> fds;
  for (int fd = 0; fd < 1024; fd++) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
      fds.insert(std::to_string(fd));
  }
  return fds;
}

// Starts `args` and waits for it; the decoded status.
int startAndWait(os::LaunchProcess& lp)
{
  lp.start();
  int status = -100;
  EXPECT_TRUE(lp.wait(&status, -1));
  return status;
}

// What start() raised, as "<error> <message>", or "started".
std::string startResult(os::LaunchProcess& lp)
{
  try {
    lp.start();
    return "started";
  } catch (plat::SystemException& e) {
    return std::to_string(e.error) + " " + e.text;
  } catch (plat::Exception& e) {
    return std::string("plain ") + e.text;
  }
}

TEST(LaunchProcessTest, NothingRedirected)
{
  testsupport::TempDir dir;
  std::string out = dir.file("out");
  // bash redirects in the forked readlink, and "; true" keeps it from
  // replacing itself with readlink: $$ stays the shell, whose descriptors
  // are the ones the launch gave it.
  std::string script = "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 > " + out + "; true";
  os::LaunchProcess lp({"/bin/bash", "-c", script.c_str()}, 0);
  EXPECT_EQ(startAndWait(lp), 0);
  // Standard input is /dev/null, output and error are the parent's.
  EXPECT_EQ(testsupport::splitLines(testsupport::readFile(out)),
            (std::vector<std::string>{"/dev/null", fdTarget(1), fdTarget(2)}));
}

// The child callback of the coprocess start: an environment reduced to a few
// variables and a fixed umask.
class TrimEnvironment : public os::LaunchProcess::ChildCallback {
public:
  void beforeExec(os::LaunchProcess* lp, int* errFd) override
  {
    const char* keep[] = {"LANG", "TZ"};
    std::string values[2];
    bool present[2] = {false, false};
    for (int i = 0; i < 2; i++) {
      const char* v = getenv(keep[i]);
      present[i] = v != nullptr;
      if (v)
        values[i] = v;
    }
    os::clearEnv();
    for (int i = 0; i < 2; i++) {
      if (present[i])
        os::setEnv(keep[i], values[i].c_str());
    }
    umask(022);
    calledWith = errFd ? *errFd : -1;
  }

  int calledWith = -2;
};

TEST(LaunchProcessTest, SocketPairTheWayTheLauncherUsesIt)
{
  std::string result = testsupport::inChild([] {
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("TZ", "UTC", 1);
    setenv("OSTEST_SECRET", "not for the child", 1);
    umask(077);

    os::LaunchProcess* lp = new os::LaunchProcess({}, 1);
    int childFd = -1;
    int parentEnd = lp->redirectSocketPair(&childFd);
    std::string expectedTarget = fdTarget(childFd);
    std::string n = std::to_string(childFd);
    std::string script = "ls /proc/$$/fd >&" + n + "; echo --- >&" + n +
                         "; cat /proc/$$/environ >&" + n + "; echo >&" + n + "; umask >&" + n +
                         "; sleep 600";
    lp->setArgs({"/bin/bash", "-c", script.c_str()});
    TrimEnvironment trim;
    lp->callback = &trim;
    lp->start();
    pid_t child = lp->pid;

    std::string out;
    // Whatever this process would hand any child anyway.
    for (const std::string& fd : inheritedFds())
      out += "inherited " + fd + "\n";
    out += "number " + n + "\n";
    // The child end is gone from the parent once the child has it.
    out += fdTarget(childFd) == expectedTarget ? "still open\n" : "closed in parent\n";
    // The child keeps the connection open while it sleeps: read up to the
    // umask line only.
    char buf[4096];
    std::string got;
    testsupport::Deadline deadline(testsupport::childSeconds);
    while (got.find("\n0022\n") == std::string::npos) {
      pollfd p = {parentEnd, POLLIN, 0};
      if (poll(&p, 1, deadline.remainingMs()) != 1)
        break;
      ssize_t r = read(parentEnd, buf, sizeof(buf));
      if (r <= 0)
        break;
      got.append(buf, r);
    }
    std::replace(got.begin(), got.end(), '\0', ' ');
    out += got;

    // Detach level 1: the destructor does not wait for the sleeping child,
    // which is still there (and not reaped) once it has returned.
    delete lp;
    out += waitpid(child, nullptr, WNOHANG) == 0 ? "destructor returned\n" : "destructor waited\n";
    kill(child, SIGKILL);
    testsupport::waitStatus(child);
    close(parentEnd);
    return out;
  });
  std::vector<std::string> got = testsupport::splitLines(result);
  std::set<std::string> expected = {"0", "1", "2"};
  size_t i = 0;
  for (; i < got.size() && got[i].rfind("inherited ", 0) == 0; i++)
    expected.insert(got[i].substr(10));
  ASSERT_LT(i + 1, got.size()) << result;
  std::string number = got[i++].substr(7);
  EXPECT_EQ(got[i++], "closed in parent");
  // Only the standard descriptors and the socket survived the exec: neither
  // the error pipe nor the parent's end.
  std::set<std::string> fds;
  for (; i < got.size() && got[i] != "---"; i++)
    fds.insert(got[i]);
  ASSERT_LT(i + 3, got.size()) << result;
  std::set<std::string> extra;
  std::set_difference(fds.begin(), fds.end(), expected.begin(), expected.end(),
                      std::inserter(extra, extra.begin()));
  EXPECT_EQ(extra, std::set<std::string>{number}) << result;
  EXPECT_TRUE(std::includes(fds.begin(), fds.end(), expected.begin(), expected.end())) << result;
  EXPECT_EQ(got[i + 1], "LANG=de_DE.UTF-8 TZ=UTC ");
  EXPECT_EQ(got[i + 2], "0022");
  EXPECT_EQ(got.back(), "destructor returned");
}

TEST(LaunchProcessTest, CrossedRedirectionsAreSwapped)
{
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("A"), "");
  testsupport::writeFile(dir.file("B"), "");
  int a = open(dir.file("A").c_str(), O_RDONLY | O_CLOEXEC);
  int b = open(dir.file("B").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  std::string out = dir.file("out");
  std::string script = "readlink /proc/self/fd/" + std::to_string(a) + " /proc/self/fd/" +
                       std::to_string(b);
  os::LaunchProcess lp({"/bin/sh", "-c", script.c_str()}, 0);
  // Child a gets parent b and child b gets parent a: each source is the
  // other's target.
  lp.redirect(a, b);
  lp.redirect(b, a);
  lp.redirectFile(false, 1, out.c_str(), false);
  EXPECT_EQ(startAndWait(lp), 0);
  EXPECT_EQ(testsupport::splitLines(testsupport::readFile(out)),
            (std::vector<std::string>{dir.file("B"), dir.file("A")}));
  // The launch object closed the parent's copies.
  EXPECT_EQ(fcntl(a, F_GETFD), -1);
  EXPECT_EQ(fcntl(b, F_GETFD), -1);
}

TEST(LaunchProcessTest, OutputToFileAndDup2)
{
  testsupport::TempDir dir;
  std::string out = dir.file("out");
  testsupport::writeFile(out, "old\n");
  {
    os::LaunchProcess lp({"/bin/sh", "-c", "echo to-out; echo to-err >&2"}, 0);
    lp.redirectOutputToFile(out.c_str(), true);
    EXPECT_EQ(startAndWait(lp), 0);
  }
  EXPECT_EQ(testsupport::readFile(out), "old\nto-out\nto-err\n");
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  {
    std::string fresh = dir.file("fresh");
    os::LaunchProcess lp({"/bin/sh", "-c", "echo new"}, 0);
    lp.redirectOutputToFile(fresh.c_str(), false);
    EXPECT_EQ(startAndWait(lp), 0);
    EXPECT_EQ(testsupport::readFile(fresh), "new\n");
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  {
    // The child reads standard input from a file.
    testsupport::writeFile(dir.file("in"), "from file\n");
    std::string copy = dir.file("copy");
    os::LaunchProcess lp({"/bin/sh", "-c", ("cat > " + copy).c_str()}, 0);
    lp.redirectFile(true, 0, dir.file("in").c_str(), false);
    EXPECT_EQ(startAndWait(lp), 0);
    EXPECT_EQ(testsupport::readFile(copy), "from file\n");
  }
}

TEST(LaunchProcessTest, ExecFailureIsReported)
{
  {
    os::LaunchProcess lp({"ostest-no-such-program"}, 0);
    EXPECT_EQ(startResult(lp), "2 execvp(ostest-no-such-program): No such file or directory (2)");
  }
  {
    os::LaunchProcess lp({"/nonexistent/program", "arg"}, 0);
    EXPECT_EQ(startResult(lp), "2 execvp(/nonexistent/program): No such file or directory (2)");
  }
  {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("noexec"), "#!/bin/sh\n", 0644);
    os::LaunchProcess lp({dir.file("noexec").c_str()}, 0);
    EXPECT_EQ(startResult(lp),
              "13 execvp(" + dir.file("noexec") + "): Permission denied (13)");
  }
  {
    // The report carries at most 122 bytes of text.
    std::string path = "/nonexistent/" + std::string(187, 'p');
    ASSERT_EQ(path.size(), 200u);
    os::LaunchProcess lp({path.c_str()}, 0);
    std::string expected = ("execvp(" + path).substr(0, 122);
    EXPECT_EQ(startResult(lp), "2 " + expected + ": No such file or directory (2)");
  }
}

TEST(LaunchProcessTest, AnOpenProgramIsExecutedWhateverItsNameSays)
{
  // The descriptor decides; the first argument is only what the program
  // sees.
  int fd = open("/bin/sh", O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  os::LaunchProcess lp({"/nonexistent/program", "-c", "exit 7"}, 0);
  lp.execFd = fd;
  lp.start();
  int status = -1;
  EXPECT_TRUE(lp.wait(&status, -1));
  EXPECT_EQ(7, status);
  close(fd);
}

class CallbackThat : public os::LaunchProcess::ChildCallback {
public:
  explicit CallbackThat(std::function<void(int)> body_) : body(body_) {}
  void beforeExec(os::LaunchProcess*, int* errFd) override { body(*errFd); }
  std::function<void(int)> body;
};

TEST(LaunchProcessTest, FailingCallbackIsReported)
{
  struct Case {
    const char* name;
    std::function<void(int)> body;
    std::string expected;
  } cases[] = {
      {"helper", [](int errFd) { os::LaunchProcess::childFailed(errFd, EACCES, "setuid"); },
       "13 setuid: Permission denied (13)"},
      {"system exception",
       [](int) { throw plat::SystemException("chdir(/x)", ENOENT); },
       "2 chdir(/x): No such file or directory (2)"},
      {"exception", [](int) { throw plat::Exception("no environment"); }, "0 no environment"},
      {"other exception", [](int) { throw std::runtime_error("odd"); }, "0 odd"},
      {"cut-off record",
       [](int errFd) {
         ssize_t n = write(errFd, "\0\0\0", 3);
         (void)n;
         _exit(1);
       },
       "plain LaunchProcess: incomplete error report from the child"},
      {"record without its text",
       [](int errFd) {
         ssize_t n = write(errFd, "\0\0\0\x02\x09sho", 8);
         (void)n;
         _exit(1);
       },
       "plain LaunchProcess: incomplete error report from the child"},
      // A child that ends silently cannot be told from a successful exec.
      {"silent exit", [](int) { _exit(0); }, "started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallbackThat cb(c.body);
    os::LaunchProcess lp({"/bin/true"}, 0);
    lp.callback = &cb;
    EXPECT_EQ(startResult(lp), c.expected);
  }
}

TEST(LaunchProcessTest, EmptyArgumentVectorRunsOnlyTheCallback)
{
  testsupport::TempDir dir;
  std::string marker = dir.file("marker");
  CallbackThat cb([&marker](int) { testsupport::writeFile(marker, "ran"); });
  os::LaunchProcess lp({}, 0);
  lp.callback = &cb;
  EXPECT_EQ(startAndWait(lp), 0);
  EXPECT_EQ(testsupport::readFile(marker), "ran");
}

TEST(LaunchProcessTest, WaitWithTimeouts)
{
  testsupport::LogCapture capture("LaunchProcess:test:100");
  {
    // The child ends when its input does, which the test decides: a wait
    // for that end would never return.
    os::LaunchProcess lp({}, 0);
    int childFd = -1;
    int input = lp.redirectPipe(1, &childFd);
    std::string script = "read x <&" + std::to_string(childFd) + "; exit 3";
    lp.setArgs({"/bin/sh", "-c", script.c_str()});
    lp.start();
    pid_t pid = lp.pid;
    // No time-out: one check, no pause.
    EXPECT_FALSE(recordedWait(lp, nullptr, 0));
    EXPECT_TRUE(readingsMs.empty());
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(recordedWait(lp, nullptr, 25));
    EXPECT_GE(secondsSince(start), 0.02);
    // The wait ends at the first reading that finds its time used up.
    ASSERT_GE(readingsMs.size(), 2u);
    for (size_t i = 1; i + 1 < readingsMs.size(); i++)
      EXPECT_LT(readingsMs[i] - readingsMs[0], 25) << "reading " << i;
    EXPECT_GE(readingsMs.back() - readingsMs[0], 25);
    close(input);
    int status = -100;
    EXPECT_TRUE(lp.wait(&status, -1));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(lp.pid, -1);
    try {
      lp.wait(&status, -1);
      ADD_FAILURE() << "waited twice";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, "LaunchProcess: process detached or not started");
    }
    std::vector<std::string> logged = testsupport::testLogger().textsOf("LaunchProcess");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "child " + std::to_string(pid) + " (/bin/sh) exited with status 3");
  }
  {
    // A long timeout is polled about once a second: the child's end is seen
    // at the third check, two seconds after the first (no sooner, as no
    // signal cuts the pauses short), not at a tenth of the timeout (10 s),
    // which would see it at the second.
    os::LaunchProcess lp({"/bin/sh", "-c", "sleep 1.5"}, 0);
    lp.start();
    Clock::time_point start = Clock::now();
    int status = -100;
    EXPECT_TRUE(recordedWait(lp, &status, 100000));
    EXPECT_GE(secondsSince(start), 1.99);
    // The first reading and one after each of the two checks that failed.
    EXPECT_GE(readingsMs.size(), 3u);
    EXPECT_EQ(status, 0);
  }
  {
    testsupport::testLogger().lines.clear();
    os::LaunchProcess lp({"/bin/sleep", "10"}, 0);
    lp.start();
    pid_t pid = lp.pid;
    kill(pid, SIGKILL);
    int status = 0;
    EXPECT_TRUE(lp.wait(&status, testsupport::childSeconds * 1000));
    EXPECT_EQ(status, -9);
    std::vector<std::string> logged = testsupport::testLogger().textsOf("LaunchProcess");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "child " + std::to_string(pid) + " (/bin/sleep) exited with signal SIGKILL");
  }
  {
    os::LaunchProcess lp({"/bin/true"}, 0);
    try {
      lp.wait(nullptr, 10);
      ADD_FAILURE() << "waited for nothing";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, "LaunchProcess: process detached or not started");
    }
  }
}

TEST(LaunchProcessTest, DestructorWaitsAtLevelZero)
{
  Clock::time_point start = Clock::now();
  {
    os::LaunchProcess lp({"/bin/sh", "-c", "sleep 0.3"}, 0);
    lp.start();
  }
  EXPECT_GE(secondsSince(start), 0.25);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(LaunchProcessTest, ProgrammingErrorsAreFatal)
{
  EXPECT_DEATH(
      {
        os::LaunchProcess lp({"/bin/true"}, 0);
        lp.start();
        lp.start();
      },
      "Assertion '!used' failed at lib1/os/unix/LaunchProcess:");
  EXPECT_DEATH(
      {
        os::LaunchProcess lp({"/bin/true"}, 1);
        lp.setDetachLevel(0);
      },
      "Assertion 'dl_ >= dl' failed at lib1/os/unix/LaunchProcess:");
  EXPECT_DEATH(
      {
        os::LaunchProcess lp({"/bin/true"}, 0);
        lp.redirectDup2(7, 8);
      },
      "Assertion 'i != childDup.end\\(\\)' failed at lib1/os/unix/LaunchProcess:[0-9]+: "
      "redirectDup2: fd 7 not redirected");
}

TEST(LaunchProcessTest, ConvenienceForms)
{
  EXPECT_EQ(os::runAndWait("/bin/sh", "-c", "exit 7", (const char*)nullptr), 7);
  EXPECT_EQ(os::runAndWait(std::vector<const char*>{"/bin/true"}), 0);

  testsupport::TempDir dir;
  std::string out = dir.file("out");
  std::string script = "cat > " + out + ".tmp; cut -d' ' -f6 /proc/$$/stat >> " + out +
                       ".tmp; mv " + out + ".tmp " + out;
  int input = os::spawnDetachedWithInput("/bin/sh", "-c", script.c_str(), (const char*)nullptr);
  ASSERT_GE(input, 0);
  ASSERT_EQ(write(input, "through the pipe\n", 17), 17);
  close(input);
  for (testsupport::Deadline deadline(testsupport::childSeconds);
       testsupport::readFile(out) == "<missing>" && !deadline.passed();)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::string> got = testsupport::splitLines(testsupport::readFile(out));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "through the pipe");
  // The detached child runs in a session of its own, and nobody here has a
  // child to wait for.
  EXPECT_NE(got[1], std::to_string(getsid(0)));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

  EXPECT_THROW(os::killPid(999999999, SIGTERM), plat::SystemException);
  try {
    os::killPid(999999999, 0);
    ADD_FAILURE() << "no exception for signal 0";
  } catch (plat::SystemException& e) {
    EXPECT_STREQ(e.text, "kill(999999999,0): No such process (3)");
  }
  try {
    os::killPid(999999999, SIGTERM);
    ADD_FAILURE() << "no exception for SIGTERM";
  } catch (plat::SystemException& e) {
    EXPECT_STREQ(e.text, "kill(999999999,SIGTERM): No such process (3)");
  }
  EXPECT_DEATH(os::killPid(0, SIGTERM), "Assertion 'pid > 0' failed");
}

class Recorded : public os::LaunchProcess::Monitor::Callback {
public:
  void childEnded(os::LaunchProcess::Monitor* m, int status) override
  {
    statuses.push_back(status);
  }
  std::vector<int> statuses;
};

// With a descriptor manager on the thread, SIGCHLD reaches the monitors and
// the reaper of detached children; the manager's loop is played by hand.
TEST(LaunchProcessTest, MonitorsAndDetachedChildrenAreReaped)
{
  std::string result = testsupport::inChild([] {
    io::FdManager manager(false);
    Recorded recorded;
    // A monitor learns of its child's end from the next SIGCHLD: the child
    // ends when its input does, after the monitor exists.
    os::LaunchProcess lp({}, 0);
    int childFd = -1;
    int input = lp.redirectPipe(1, &childFd);
    std::string script = "read x <&" + std::to_string(childFd) + "; exit 4";
    lp.setArgs({"/bin/sh", "-c", script.c_str()});
    lp.start();
    os::LaunchProcess::Monitor* monitor = lp.detachMonitored(&recorded);
    close(input);
    std::string out = "level " + std::to_string(lp.dl) + " pid " + std::to_string(lp.pid);
    testsupport::Deadline deadline(testsupport::childSeconds);
    while (recorded.statuses.empty() && !deadline.passed()) {
      usleep(20000);
      os::SignalHandler::instance().processRead();
    }
    out += " monitor";
    for (int s : recorded.statuses)
      out += " " + std::to_string(s);
    delete monitor;

    os::LaunchProcess detached({"/bin/sh", "-c", "exit 5"}, 0);
    detached.start();
    pid_t pid = detached.pid;
    detached.setDetachLevel(2);
    out += " detached pid " + std::to_string(detached.pid);
    bool reaped = false;
    while (!reaped && !deadline.passed()) {
      usleep(20000);
      os::SignalHandler::instance().processRead();
      reaped = waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
    }
    out += reaped ? " reaped" : " not reaped";
    return out;
  });
  EXPECT_EQ(result, "level 2 pid -1 monitor 4 detached pid -1 reaped");
}

TEST(LaunchProcessTest, RedirectPipeKeepsOrTakesNumbers)
{
  testsupport::TempDir dir;
  std::string out = dir.file("out");
  os::LaunchProcess lp({}, 0);
  int childFd = 5;
  int readEnd = lp.redirectPipe(0, &childFd);
  EXPECT_EQ(childFd, 5);
  int ownNumber = -1;
  int writeEnd = lp.redirectPipe(1, &ownNumber);
  EXPECT_GE(ownNumber, 0);
  EXPECT_EQ(lp.childDup.at(ownNumber), ownNumber);
  std::string script = "echo out >&5; cat <&" + std::to_string(ownNumber) + " > " + out;
  lp.setArgs({"/bin/bash", "-c", script.c_str()});
  lp.start();
  ASSERT_EQ(write(writeEnd, "in\n", 3), 3);
  close(writeEnd);
  EXPECT_EQ(testsupport::readAll(readEnd), "out\n");
  close(readEnd);
  int status = -1;
  EXPECT_TRUE(lp.wait(&status, -1));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testsupport::readFile(out), "in\n");
}

TEST(LaunchProcessTest, StartWithIoTalksToStandardInputAndOutput)
{
  os::LaunchProcess lp({"/bin/cat"}, 0);
  io::FdIo* transport = lp.startWithIo();
  transport->out->writeBytes("echo me", 7);
  transport->out->flush();
  char buf[7];
  const uint8_t* got = transport->in->readBytes(buf, 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 7), "echo me");
  // Closing the transport ends cat's input; the destructor then reaps it.
  delete transport;
}

TEST(LaunchProcessTest, ElevatePrefixesTheElevationProgram)
{
  testsupport::TempDir dir;
  std::string out = dir.file("args");
  testsupport::writeFile(dir.file("qelelevate"),
                    "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + out + "\n", 0755);
  std::string sysDir = dir.path;
  std::string result = testsupport::inChild([&sysDir] {
    os::AppInfo::set("Rido", "Maker", "qel", nullptr, nullptr);
    os::AppInfo::systemConfigDir = sysDir.c_str();
    loc::Localize::localeParam().setFromString("en", 0);
    loc::Localize::instance().reload();
    std::string done;
    for (const char* title : {"Rido", (const char*)nullptr}) {
      os::LaunchProcess lp({"/bin/true", "--flag"}, 0);
      EXPECT_TRUE(lp.elevate(title));
      int status = -1;
      lp.wait(&status, -1);
      done += std::to_string(status) + " ";
    }
    return done;
  });
  EXPECT_EQ(result, "0 0 ");
  // The second run wrote last: no title gives "%s" itself.
  EXPECT_EQ(testsupport::splitLines(testsupport::readFile(out)),
            (std::vector<std::string>{"%s", "/bin/true", "--flag"}));

  result = testsupport::inChild([&sysDir, &out] {
    os::AppInfo::set("Rido", "Maker", "qel", nullptr, nullptr);
    os::AppInfo::systemConfigDir = sysDir.c_str();
    loc::Localize::localeParam().setFromString("en", 0);
    loc::Localize::instance().reload();
    os::LaunchProcess lp({"/bin/true"}, 0);
    lp.elevate("Rido");
    lp.wait(nullptr, -1);
    return testsupport::readFile(out);
  });
  EXPECT_EQ(result, "Rido - %s password required\n/bin/true\n");
}

}  // namespace
