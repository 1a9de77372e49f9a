// The lock on printer names while a process holds it and never lets go, as
// a coprocess does whose user stopped it while it held the lock: another
// user's requests are answered busy once the bound has passed, a session's
// end ends within it, and the next request after the holder has gone is
// served. Against the test program's own CUPS server, with sessions of the
// printing coprocess.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "rido/SharedPrinterLock.h"
#include "tests/rido/support/PrinterSessions.h"
#include "tests/support/Deadline.h"
#include "tests/support/InChild.h"

namespace {

using print::SharedPrinterLock;
using ridotest::hasDevice;
using ridotest::hasQueue;
using ridotest::PrintingCoprocess;
using testsupport::waitUntil;

typedef PrintingCoprocess::Reply Reply;
typedef std::chrono::steady_clock Clock;

const int bound = SharedPrinterLock::namesWaitSeconds;
const char* const namesLockFile = "/var/run/roridivez-printers/names";

// A process that takes the names lock as root does and keeps it until the
// test lets it go or ends itself.
class NamesLockHolder {
public:
  NamesLockHolder() : pid(-1), holdFd(-1)
  {
    int ready[2], hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    pid = testsupport::forkChild([ready, hold] {
      // Only its two pipe ends: a copy of a session's channel kept here
      // would keep that session from seeing its channel close.
      int low = std::min(ready[1], hold[0]);
      int high = std::max(ready[1], hold[0]);
      close_range(3, low - 1, 0);
      close_range(low + 1, high - 1, 0);
      close_range(high + 1, ~0U, 0);
      SharedPrinterLock names{SharedPrinterLock::EveryName()};
      char c = 1;
      if (write(ready[1], &c, 1) != 1)
        return 1;
      while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
      }
      return 0;
    });
    close(ready[1]);
    close(hold[0]);
    holdFd = hold[1];
    char c;
    ssize_t n;
    while ((n = read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    // Without the lock held, every check below would pass for nothing.
    if (pid < 0 || n != 1)
      throw std::runtime_error("the holder did not take the names lock");
  }
  ~NamesLockHolder() { release(); }
  NamesLockHolder(const NamesLockHolder&) = delete;
  NamesLockHolder& operator=(const NamesLockHolder&) = delete;

  void release()
  {
    if (pid < 0)
      return;
    close(holdFd);
    EXPECT_EQ(0, testsupport::waitChild(pid));
    pid = -1;
  }

private:
  pid_t pid;
  int holdFd;
};

// Whether the process has ended, leaving it to be reaped.
bool ended(pid_t pid)
{
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

double secondsSince(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class NamesLockSystemTest : public ridotest::TwoUsersTest {};

TEST_F(NamesLockSystemTest, ARequestIsAnsweredBusyOnceTheBoundHasPassed)
{
  // Two sessions of one user: the second's request waits for the user's
  // lock, which the first's holds while it waits for the names, and is
  // answered within its own bound all the same, not one bound after the
  // first's.
  std::unique_ptr<PrintingCoprocess> sb = session(b->uid);
  std::unique_ptr<PrintingCoprocess> sb2 = session(b->uid);
  std::string uri = "qel:/h/" + tailOf(b->uid, 5);
  {
    NamesLockHolder holder;
    PrintingCoprocess* sessions[] = {sb.get(), sb2.get()};
    Clock::time_point asked[2], answered[2];
    asked[0] = Clock::now();
    sb->post("printerAdd", {"rq", "", ridotest::PrivateCupsd::ppd, tailOf(b->uid, 5), "all", "h"});
    ASSERT_TRUE(waitUntil([] { return ridotest::namesLockWaiters() == 1; }))
        << "the first request does not wait for the names";
    asked[1] = Clock::now();
    sb2->post("printerAdd", {"rq2", "", ridotest::PrivateCupsd::ppd, tailOf(b->uid, 6), "all", "h"});
    // Far past two bounds, so that only a wait without one fails here.
    bool both = waitUntil(
        [&] {
          int n = 0;
          for (int i = 0; i < 2; i++) {
            if (answered[i] == Clock::time_point() && sessions[i]->replyArrived())
              answered[i] = Clock::now();
            n += answered[i] != Clock::time_point();
          }
          return n == 2;
        },
        20, 4 * bound);
    ASSERT_TRUE(both) << "no answers in " << secondsSince(asked[0]) << " s";
    for (int i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      Reply busy = sessions[i]->collect();
      EXPECT_EQ(0, busy.result);
      // The number that clients read as "busy, try again".
      EXPECT_EQ(0x0507, busy.status);
      double waited = std::chrono::duration<double>(answered[i] - asked[i]).count();
      EXPECT_GE(waited, bound);
      EXPECT_LT(waited, 1.5 * bound);
    }
    EXPECT_FALSE(hasQueue("rq"));
    EXPECT_FALSE(hasQueue("rq2"));
  }
  // The holder has gone: the same request is served.
  Reply added = add(sb.get(), "rq", tailOf(b->uid, 5));
  EXPECT_EQ(1, added.result);
  EXPECT_EQ(0, added.status);
  EXPECT_TRUE(hasDevice("rq", uri));
  EXPECT_EQ(0, sb->finish());
  EXPECT_EQ(0, sb2->finish());
  std::string namesBusy = "RootCoprocessPrinting: The printer names lock is held by another "
                          "process: gave up after " +
                          std::to_string(bound) + " s\n";
  EXPECT_EQ(namesBusy, sb->childErr);
  // The second may have had the user's lock just before its deadline.
  std::string userBusy = "RootCoprocessPrinting: The printer lock of user " +
                         std::to_string(b->uid) +
                         " is held by another of its sessions: gave up after " +
                         std::to_string(bound) + " s\n";
  EXPECT_TRUE(sb2->childErr == userBusy || sb2->childErr == namesBusy) << sb2->childErr;
  EXPECT_FALSE(hasQueue("rq"));
}

TEST_F(NamesLockSystemTest, ASessionsEndEndsWithinOneBoundAndLeavesItsQueuesToTidying)
{
  // Several queues, so that a bound for each would end the session only
  // after several bounds.
  const int queues = 3;
  auto name = [](int n) { return "rido_left_" + std::to_string(n); };
  struct Case {
    const char* what;
    // When the first holder lets go, -1 for never; another then holds the
    // names when the session's end comes to its second queue.
    int letGoAfter;
    int removed;
  } cases[] = {
      {"held throughout", -1, 0},
      {"let go late and taken again", bound - 4, 1},
  };
  // After one bound, with room for a loaded machine, and before the end
  // could come out of a second bound that began when the first holder let
  // go.
  const int latest = 2 * bound - 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PrintingCoprocess> sb = session(b->uid);
    for (int n = 0; n < queues; n++)
      ASSERT_EQ(1, add(sb.get(), name(n), tailOf(b->uid, n)).result) << n;
    {
      std::unique_ptr<NamesLockHolder> first(new NamesLockHolder);
      std::unique_ptr<NamesLockHolder> second;
      Clock::time_point hungUp = Clock::now();
      sb->hangUp();
      pid_t copro = sb->pid;
      ASSERT_TRUE(waitUntil([] { return ridotest::namesLockWaiters() == 1; }))
          << "the end does not wait for the names";
      if (c.letGoAfter >= 0) {
        std::this_thread::sleep_until(hungUp + std::chrono::seconds(c.letGoAfter));
        // The second holder takes a new lock file: the end waits on the
        // file that it opened, and so has the first one's lock before the
        // second holder can have the names, whatever runs first.
        ASSERT_EQ(0, unlink(namesLockFile));
        second.reset(new NamesLockHolder);
        first->release();
      }
      bool gone = waitUntil([copro] { return ended(copro); }, 20, (queues + 1) * bound);
      double waited = secondsSince(hungUp);
      ASSERT_TRUE(gone) << "the coprocess still runs after " << waited << " s";
      EXPECT_GE(waited, bound);
      EXPECT_LT(waited, latest);
      EXPECT_EQ(0, sb->finish());
      EXPECT_EQ("", sb->childErr);
      for (int n = 0; n < queues; n++)
        EXPECT_EQ(n >= c.removed, hasDevice(name(n), "qel:/h/" + tailOf(b->uid, n))) << n;
    }
    // Nothing listens on the queues' sockets: once the holders have gone, a
    // tidy of another session removes them.
    std::unique_ptr<PrintingCoprocess> sa = session(a->uid);
    EXPECT_EQ(1, sa->send("printerTidy", {}).result);
    for (int n = 0; n < queues; n++)
      EXPECT_FALSE(hasQueue(name(n))) << n;
    end(sa);
  }
}

}  // namespace
