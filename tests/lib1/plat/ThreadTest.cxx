/*
 * Runs real pthreads through the Thread record, the recursive mutex attribute and the Condition
 * wrapper. A target handed to a record notes on the new thread what happened there, and the test
 * reads the plain notes only after join(), which orders the two threads. Other tests follow a
 * record from Created to Stopped or Joined and check what start, join and delete do on the way.
 * Loops that poll for another thread's work give up at a deadline, so a lost thread shows as a
 * failure and not as a hang.
 */
#include "lib1/plat/Thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lib1/plat/Condition.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Mutex.h"
#include "lib1/plat/Time.h"
#include "tests/support/Deadline.h"
#include "tests/support/InChild.h"
#include "tests/support/RecordingLogger.h"

namespace {

using plat::Thread;

// Written on the new thread, read by the test. The two pointers are not atomic, so they may be
// read only once join() has returned.
class CountingTarget : public Thread::Target {
public:
  void run(Thread* thread) override
  {
    runs++;
    ranOn = thread;
    selfInside = Thread::self();
    // The pause comes before finished is set, so a join or delete that returned too early would
    // still find it false.
    if (sleepMs)
      plat::sleepMs(sleepMs);
    finished = true;
  }

  std::atomic<int> runs{0};
  Thread* ranOn = nullptr;
  Thread* selfInside = nullptr;
  int sleepMs = 0;
  std::atomic<bool> finished{false};
};

TEST(ThreadTest, RecursiveMutexCanBeReentered)
{
  const pthread_mutexattr_t* attr = plat::recursiveMutexAttr();
  EXPECT_EQ(attr, plat::recursiveMutexAttr());
  int type = -1;
  ASSERT_EQ(pthread_mutexattr_gettype(attr, &type), 0);
  EXPECT_EQ(type, PTHREAD_MUTEX_RECURSIVE);

  pthread_mutex_t m;
  ASSERT_EQ(pthread_mutex_init(&m, attr), 0);
  ASSERT_EQ(pthread_mutex_lock(&m), 0);
  // A default mutex could deadlock here. A recursive one counts, so the same thread now holds it
  // at level 2.
  ASSERT_EQ(pthread_mutex_lock(&m), 0);

  // Held twice: another thread is kept out until both are released.
  auto otherCanLock = [&]() {
    // Starts as a failure, so a probe that never ran does not count as having got the lock.
    int result = -1;
    pthread_t t;
    auto probe = [](void* arg) -> void* {
      // A lambda without captures converts to the function pointer pthread_create wants, so its
      // inputs come through arg. The pair lives on the caller's stack, which the join below keeps
      // in place long enough.
      auto* pair = static_cast<std::pair<pthread_mutex_t*, int*>*>(arg);
      *pair->second = pthread_mutex_trylock(pair->first);
      // Only the owning thread may unlock a recursive mutex, so the probe must give it back before
      // it ends.
      if (*pair->second == 0)
        pthread_mutex_unlock(pair->first);
      return nullptr;
    };
    std::pair<pthread_mutex_t*, int*> arg(&m, &result);
    pthread_create(&t, nullptr, probe, &arg);
    pthread_join(t, nullptr);
    return result == 0;
  };
  EXPECT_FALSE(otherCanLock());
  ASSERT_EQ(pthread_mutex_unlock(&m), 0);
  EXPECT_FALSE(otherCanLock());
  ASSERT_EQ(pthread_mutex_unlock(&m), 0);
  EXPECT_TRUE(otherCanLock());
  pthread_mutex_destroy(&m);
}

TEST(ThreadTest, StartRunsTheTargetOnceAndJoinWaits)
{
  CountingTarget target;
  target.sleepMs = 50;
  Thread t("worker", &target);
  EXPECT_STREQ(t.name, "worker");
  EXPECT_EQ(t.state, Thread::Created);
  t.start();
  // A second start must not create a second thread; runs is checked to be 1 below.
  t.start();
  EXPECT_EQ(t.join(), &t);
  EXPECT_TRUE(target.finished);
  EXPECT_EQ(target.runs, 1);
  EXPECT_EQ(target.ranOn, &t);
  // The new thread finds its own record.
  EXPECT_EQ(target.selfInside, &t);
  EXPECT_EQ(t.state, Thread::Joined);
  // pthread_join may be called only once for a thread, yet the record can be joined again and
  // answers the same.
  EXPECT_EQ(t.join(), &t);
}

TEST(ThreadTest, JoinOfAnUnstartedRecordDoesNotWait)
{
  CountingTarget target;
  Thread t("idle", &target);
  // There is no thread to wait for, but the record still moves to Joined, which rules out a later
  // start.
  EXPECT_EQ(t.join(), &t);
  EXPECT_EQ(t.state, Thread::Joined);
  EXPECT_EQ(t.join(), &t);
  t.start();  // a joined record never starts
  EXPECT_EQ(target.runs, 0);
}

TEST(ThreadTest, DeletingARunningRecordWaitsForItsThread)
{
  CountingTarget target;
  target.sleepMs = 100;
  Thread* t = new Thread("slow", &target);
  t->start();
  // The thread writes to target on this stack, so the destructor has to block for the rest of the
  // 100 ms.
  delete t;
  EXPECT_TRUE(target.finished);
}

// Polls every 10 ms, reading the state under the record's mutex because another thread changes it.
// It lets a test see Stopped, which join() would turn into Joined. Returns false once the deadline
// has passed.
bool waitForState(Thread* t, int wanted)
{
  for (testsupport::Deadline deadline(testsupport::childSeconds); !deadline.passed();) {
    pthread_mutex_lock(&t->mutex);
    int state = t->state;
    pthread_mutex_unlock(&t->mutex);
    if (state == wanted)
      return true;
    plat::sleepMs(10);
  }
  return false;
}

// An exception that left a thread's start routine would end the whole process, so the thread code
// has to catch this one itself.
class FailingTarget : public Thread::Target {
public:
  void run(Thread*) override { throw plat::Exception("target failed"); }
};

TEST(ThreadTest, TargetExceptionStopsTheThread)
{
  FailingTarget target;
  Thread t("failing", &target);
  t.start();
  EXPECT_TRUE(waitForState(&t, Thread::Stopped));
  EXPECT_EQ(t.join(), &t);
}

TEST(ThreadTest, LifeOfARecordIsLogged)
{
  // Must exist before the record, since the constructor already logs a line.
  testsupport::LogCapture capture("Threading:test:100");
  FailingTarget target;
  pthread_t id;
  {
    Thread t("logged", &target);
    t.start();
    // Copied while the record lives; the expected lines are built after the inner block has
    // destroyed it, so that the destructor's lines are captured too.
    id = t.thread;
    // Joined only once the thread has logged all it logs, so that the
    // lines come in a fixed order.
    waitForState(&t, Thread::Stopped);
    t.join();
  }
  char hex[32];
  snprintf(hex, sizeof(hex), "%lx", (unsigned long)id);
  std::string h(hex);
  EXPECT_EQ(testsupport::testLogger().textsOf("Threading"),
            (std::vector<std::string>{
                "created   logged 0",
                "started   logged " + h,
                "failed    logged " + h + ": target failed",
                "join      logged " + h,
                "joined    logged " + h,
                "destroy   logged " + h,
                "destroyed logged " + h,
            }));
  for (const auto& line : testsupport::testLogger().lines)
    EXPECT_EQ(line.level, 100);
}

// A subclass that runs itself and tells when it is deleted.
class SelfRunning : public Thread {
public:
  // The target is null, so the overridden run() is what the thread executes. The counter belongs
  // to the test because a deleted record cannot be asked anything.
  SelfRunning(std::atomic<int>* deleted) : Thread("self", nullptr), deleted(deleted) {}
  ~SelfRunning() override { (*deleted)++; }
  void run() override { ran = true; }

  std::atomic<int>* deleted;
  bool ran = false;
};

TEST(ThreadTest, DetachedRecordDeletesItself)
{
  std::atomic<int> deleted{0};
  SelfRunning* t = new SelfRunning(&deleted);
  pthread_mutex_lock(&t->mutex);
  t->detached = true;
  pthread_mutex_unlock(&t->mutex);
  // From here on the thread may delete the record at any moment, so the test no longer touches t
  // and watches only the counter.
  t->start();
  for (testsupport::Deadline deadline(testsupport::childSeconds);
       deleted == 0 && !deadline.passed();)
    plat::sleepMs(10);
  EXPECT_EQ(deleted, 1);
}

TEST(ThreadTest, SelfOnAThreadWithoutRecordIsNative)
{
  Thread* mine = nullptr;
  Thread* again = nullptr;
  pthread_t id;
  // A plain pthread that no Thread record started. It asks twice, to show that the record made by
  // the first call is kept for the thread.
  auto body = [](void* arg) -> void* {
    auto** out = static_cast<Thread**>(arg);
    out[0] = Thread::self();
    out[1] = Thread::self();
    return nullptr;
  };
  Thread* out[2];
  ASSERT_EQ(pthread_create(&id, nullptr, body, out), 0);
  pthread_join(id, nullptr);
  mine = out[0];
  again = out[1];
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine, again);
  EXPECT_STREQ(mine->name, "Native");
  EXPECT_EQ(mine->state, Thread::Native);
  EXPECT_EQ(mine->target, nullptr);
  EXPECT_TRUE(pthread_equal(mine->thread, id));
  // Unlike a started record, a native one gives null from join().
  EXPECT_EQ(mine->join(), nullptr);
  // The thread is gone; its native record is the caller's to drop.
  delete mine;

  Thread* main = Thread::self();
  EXPECT_STREQ(main->name, "Native");
  EXPECT_EQ(main, Thread::self());
  EXPECT_EQ(main->join(), nullptr);
}

// Runs `body` in a child process without root and without the right to
// create threads; the child reports a text through a pipe.
std::string inChildWithoutThreads(std::string (*body)())
{
  return testsupport::inChild([body] {
    struct rlimit none = {0, 0};
    // The order matters: root is not held to RLIMIT_NPROC, so the limit bites only after the user
    // has changed. Neither step could be undone here, hence the child process.
    if (!testsupport::becomeNobody())
      return std::string("SKIP cannot drop privileges");
    if (setrlimit(RLIMIT_NPROC, &none) != 0)
      return std::string("setrlimit failed");
    return body();
  });
}

std::string startWithoutThreads()
{
  CountingTarget target;
  Thread t("doomed", &target);
  try {
    t.start();
    return "start did not throw";
  } catch (plat::SystemException& e) {
    // On Linux EAGAIN is 11, which makes the expected text "pthread_create: Resource temporarily
    // unavailable (11)".
    std::string expected = std::string("pthread_create: ") + strerror(EAGAIN) + " (" +
                           std::to_string(EAGAIN) + ")";
    if (e.text != expected)
      return std::string("message: ") + e.text;
    if (e.error != EAGAIN)
      return "error " + std::to_string(e.error);
  }
  // A leftover state or thread id would make the join() below wait for a thread that was never
  // created.
  if (t.state != Thread::Created || t.thread != 0)
    return "record was marked as started";
  if (t.join() != &t || target.runs != 0)
    return "join after a failed start";
  return "ok";
}

TEST(ThreadTest, FailedStartIsReportedAndLeavesTheRecordUnstarted)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to drop to another user";
  std::string result = inChildWithoutThreads(startWithoutThreads);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (result.rfind("SKIP", 0) == 0)
    GTEST_SKIP() << result;
  EXPECT_EQ(result, "ok");
}

TEST(ThreadTest, ConditionWaitsUntilSignalled)
{
  pthread_mutex_t m;
  pthread_mutex_init(&m, plat::recursiveMutexAttr());
  plat::Condition cond(&m);
  EXPECT_EQ(cond.mutex, &m);
  struct Shared {
    pthread_mutex_t* m;
    plat::Condition* cond;
    bool ready;
  } shared{&m, &cond, false};

  // Locked before the thread exists, so the signal cannot come before the wait: the other thread
  // blocks on the mutex until wait() lets go of it. It is locked only once, because a condition
  // wait gives up one level of a recursive mutex.
  pthread_mutex_lock(&m);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr,
                           [](void* arg) -> void* {
                             auto* s = static_cast<Shared*>(arg);
                             plat::sleepMs(30);
                             pthread_mutex_lock(s->m);
                             s->ready = true;
                             pthread_cond_signal(&s->cond->cond);
                             pthread_mutex_unlock(s->m);
                             return nullptr;
                           },
                           &shared),
            0);
  // A condition wait may wake without a signal, so ready decides, and it is read with the mutex
  // held.
  while (!shared.ready)
    EXPECT_TRUE(cond.wait(-1));
  pthread_mutex_unlock(&m);
  pthread_join(t, nullptr);
  pthread_mutex_destroy(&m);
}

TEST(ThreadDeathTest, TimedConditionWaitIsFatal)
{
  pthread_mutex_t m;
  pthread_mutex_init(&m, plat::recursiveMutexAttr());
  plat::Condition cond(&m);
  pthread_mutex_lock(&m);
  // The statement runs in a child process, so the parent still holds the mutex and unlocks it
  // below. A timeout other than -1 is refused with an assertion.
  EXPECT_DEATH(cond.wait(1000),
               "Assertion 'timeoutMs == -1' failed at lib1/plat/Condition.cxx:[0-9]+: "
               "Condition timed wait not implemented yet");
  pthread_mutex_unlock(&m);
  pthread_mutex_destroy(&m);
}

}  // namespace
