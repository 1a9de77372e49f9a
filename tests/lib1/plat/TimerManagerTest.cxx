/*
 * Runs timers on a fake clock that stands still until a test moves fakeNow, so expiry times can be
 * compared exactly. The fixture installs the clock, then creates a manager, which becomes the
 * thread's instance and the one that started timers join. processTimers() fires what is due; each
 * callback adds its name to the fixture's list and says by its result whether the timer goes on.
 * Jumps of the clock, callbacks that stop timers or throw, the notifier and nested managers are
 * played through in the same way.
 */
#include "lib1/plat/TimerManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib1/plat/Time.h"
#include "lib1/plat/Timer.h"
#include "tests/support/RecordingLogger.h"

namespace {

using plat::Time;
using plat::Timer;
using plat::TimerManager;

const Time ms = plat::ticksPerMs;

// The fake monotonic clock that every test here runs on.
Time fakeNow;
// How many of the next readings report a jump. A test sets it just before the call that should
// notice.
int jumpsToReport;
std::vector<Time> expectations;

Time fakeClock(Time expected, bool* jumped)
{
  expectations.push_back(expected);
  // A reading without a flag to write to does not use up a pending jump.
  if (jumped && jumpsToReport > 0) {
    jumpsToReport--;
    *jumped = true;
  }
  return fakeNow;
}

// A timer whose callback records its firing and then does what the test
// asks (by default: re-arm).
class TestTimer : public Timer::Callback {
public:
  // The timer holds this object's address as its callback, so the object must not move; makeTimer
  // therefore hands it out on the heap.
  TestTimer(const char* name, std::vector<std::string>* fired)
    : name(name), fired(fired), timer{0, 0, this, nullptr}
  {
  }
  // Owners stop their timers before they go.
  ~TestTimer() override { timer.stop(); }

  bool timeout(Timer* t) override
  {
    EXPECT_EQ(t, &timer);
    // The timer is taken off its manager before the callback runs, which leaves the callback free
    // to start it anew.
    EXPECT_EQ(t->manager, nullptr);
    fired->push_back(name);
    // True asks for another round after the same interval, false leaves the timer stopped.
    return action ? action(t) : true;
  }

  std::string name;
  std::vector<std::string>* fired;
  std::function<bool(Timer*)> action;
  Timer timer;
};

class RecordingNotifier : public TimerManager::Notifier {
public:
  void nextTimeoutChanged(int timeoutMs) override { values.push_back(timeoutMs); }
  std::vector<int> values;
};

class TimerManagerTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    fakeNow = 1000 * ms;
    jumpsToReport = 0;
    expectations.clear();
    // Installed before the manager is made and removed after it is gone, so no manager ever mixes
    // fake and real readings.
    plat::monotonicClockHook = fakeClock;
    mgr.reset(new TimerManager(false));
  }
  void TearDown() override
  {
    mgr.reset();
    plat::monotonicClockHook = nullptr;
  }

  std::unique_ptr<TestTimer> makeTimer(const char* name)
  {
    return std::unique_ptr<TestTimer>(new TestTimer(name, &fired));
  }

  std::vector<std::string> fired;
  std::unique_ptr<TimerManager> mgr;
};

TEST_F(TimerManagerTest, TimersFireInExpiryThenStartOrder)
{
  auto t100 = makeTimer("100");
  auto a50 = makeTimer("50a");
  auto b50 = makeTimer("50b");
  // One-shot timers, so that each name can appear only once in the list.
  for (TestTimer* t : {t100.get(), a50.get(), b50.get()})
    t->action = [](Timer*) { return false; };
  t100->timer.start(100);
  a50->timer.start(50);
  b50->timer.start(50);
  EXPECT_EQ(mgr->threadInstance(), mgr.get());
  EXPECT_EQ(a50->timer.manager, mgr.get());

  // With nothing due, the result is the time in milliseconds until the first timer.
  EXPECT_EQ(mgr->processTimers(), 50);
  EXPECT_TRUE(fired.empty());

  fakeNow += 50 * ms;
  // A pass that fired something returns 0 even though the next timer is 50 ms away; the true
  // distance comes from getNextTimeout().
  EXPECT_EQ(mgr->processTimers(), 0);
  // Timers with the same expiry fire in the order they were started.
  EXPECT_EQ(fired, (std::vector<std::string>{"50a", "50b"}));
  EXPECT_EQ(mgr->getNextTimeout(), 50);

  fakeNow += 50 * ms;
  EXPECT_EQ(mgr->processTimers(), 0);
  EXPECT_EQ(fired, (std::vector<std::string>{"50a", "50b", "100"}));
  // -1 stands for no timer left to wait for.
  EXPECT_EQ(mgr->processTimers(), -1);
  EXPECT_EQ(t100->timer.manager, nullptr);
}

TEST_F(TimerManagerTest, NextTimeoutRoundsUpToWholeMilliseconds)
{
  EXPECT_EQ(mgr->getNextTimeout(), -1);
  auto t = makeTimer("t");
  t->timer.start(10);
  // One millisecond is 10000 ticks, so 10001 ticks round up to 2. Rounding down would wake a
  // sleeper before the timer is due. Overdue timers give 0, not a negative wait, which could be
  // taken for the -1 of an empty manager.
  struct {
    Time ahead;
    int expected;
  } cases[] = {
      {1, 1}, {10000, 1}, {10001, 2}, {0, 0}, {-1, 0}, {-25000, 0}, {100 * ms, 100},
  };
  for (const auto& c : cases) {
    fakeNow = t->timer.expiry - c.ahead;
    Time now = 0;
    EXPECT_EQ(mgr->getNextTimeout(&now), c.expected) << c.ahead;
    EXPECT_EQ(now, fakeNow);
    // The manager tells the clock what it expects to read at most.
    EXPECT_EQ(expectations.back(), t->timer.expiry + 240 * plat::ticksPerSecond);
    // In contrast to the timeout, remaining() is in ticks and goes negative for an overdue timer.
    // It gives the clock -1 as its expectation.
    EXPECT_EQ(t->timer.remaining(), c.ahead);
    EXPECT_EQ(expectations.back(), -1);
  }
}

TEST_F(TimerManagerTest, RepeatingTimerKeepsItsPhaseUnlessAWholeIntervalLate)
{
  auto t = makeTimer("t");
  t->timer.start(1000);
  Time first = t->timer.expiry;

  fakeNow = first + 300 * ms;
  EXPECT_EQ(mgr->processTimers(), 0);
  // Counted from the old expiry, not from the late firing, so 300 ms of delay do not add up over
  // the rounds.
  EXPECT_EQ(t->timer.expiry, first + 1000 * ms);
  EXPECT_EQ(t->timer.manager, mgr.get());

  // Adding one interval to the old expiry would give a time 500 ms in the past, so the timer
  // starts a new phase from now.
  fakeNow = t->timer.expiry + 1500 * ms;
  EXPECT_EQ(mgr->processTimers(), 0);
  EXPECT_EQ(t->timer.expiry, fakeNow + 1000 * ms);

  // Exactly one interval late: the old phase would already be due.
  fakeNow = t->timer.expiry + 1000 * ms;
  EXPECT_EQ(mgr->processTimers(), 0);
  EXPECT_EQ(t->timer.expiry, fakeNow + 1000 * ms);
  EXPECT_EQ(fired.size(), 3u);
}

TEST_F(TimerManagerTest, CallbackDecidesAboutRearming)
{
  auto restarted = makeTimer("restarted");
  // Starts the timer itself and still returns true. Its own start wins: the 500 ms stand, and the
  // timer is not entered a second time.
  restarted->action = [](Timer* t) {
    t->start(500);
    return true;
  };
  auto once = makeTimer("once");
  once->action = [](Timer*) { return false; };
  restarted->timer.start(1000);
  once->timer.start(1000);

  fakeNow += 1200 * ms;
  mgr->processTimers();
  EXPECT_EQ(restarted->timer.expiry, fakeNow + 500 * ms);
  EXPECT_EQ(restarted->timer.intervalMs, 500);
  EXPECT_EQ(once->timer.manager, nullptr);
  EXPECT_EQ(mgr->active.size(), 1u);

  // Stopping a stopped timer does nothing.
  once->timer.stop();
  EXPECT_EQ(once->timer.manager, nullptr);
  EXPECT_EQ(mgr->active.size(), 1u);
}

TEST_F(TimerManagerTest, ACallbackMayStopATimerDueInTheSamePass)
{
  auto victim = makeTimer("victim");
  auto killer = makeTimer("killer");
  killer->action = [&](Timer*) {
    victim->timer.stop();
    return false;
  };
  // Both are due together, so the start order puts killer first while victim is still waiting in
  // the same pass.
  killer->timer.start(10);
  victim->timer.start(10);
  fakeNow += 10 * ms;
  mgr->processTimers();
  EXPECT_EQ(fired, std::vector<std::string>{"killer"});
  EXPECT_EQ(victim->timer.manager, nullptr);
  EXPECT_TRUE(mgr->active.empty());
}

TEST_F(TimerManagerTest, ClockJumpRestartsEveryTimerFromThePresent)
{
  testsupport::LogCapture capture("TimerManager:test:30");
  auto a = makeTimer("a");
  auto b = makeTimer("b");
  a->timer.start(300);
  b->timer.start(100);

  // The clock jumps far ahead: nothing fires late, all start again.
  fakeNow += 3600 * plat::ticksPerSecond;
  jumpsToReport = 1;
  // Without the jump both timers would be an hour overdue. They get their full intervals again
  // instead, so the nearest is 100 ms away and the list stays sorted.
  EXPECT_EQ(mgr->processTimers(), 100);
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(b->timer.expiry, fakeNow + 100 * ms);
  EXPECT_EQ(a->timer.expiry, fakeNow + 300 * ms);
  EXPECT_EQ(mgr->active.front(), &b->timer);

  // And backwards.
  fakeNow -= 7200 * plat::ticksPerSecond;
  jumpsToReport = 1;
  // Asking for the next timeout notices a jump just as a pass does.
  EXPECT_EQ(mgr->getNextTimeout(), 100);
  EXPECT_EQ(b->timer.expiry, fakeNow + 100 * ms);

  EXPECT_EQ(testsupport::testLogger().textsOf("TimerManager"),
            (std::vector<std::string>{"Time has jumped forwards - restarting timers",
                                      "Time has moved backwards - restarting timers"}));
  for (const auto& line : testsupport::testLogger().lines)
    EXPECT_EQ(line.level, 30);
}

TEST_F(TimerManagerTest, ClockJumpWhileRearmingStartsANewPhase)
{
  auto a = makeTimer("a");
  auto b = makeTimer("b");
  a->timer.start(100);
  b->timer.start(100);
  fakeNow += 150 * ms;
  // The first reading of the pass is normal; the one taken to re-arm "a"
  // reports a jump, which sets "b", still waiting to fire, due now.
  a->action = [](Timer*) {
    jumpsToReport = 1;
    return true;
  };
  b->action = [&](Timer* t) {
    EXPECT_EQ(t->expiry, fakeNow);
    return true;
  };
  EXPECT_EQ(mgr->processTimers(), 0);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b"}));
  // Without the jump "a" would keep its phase and be due 200 ms after the start; now it is 150 +
  // 100 = 250. "b" was set due at 150 and re-arms to 250 as well.
  EXPECT_EQ(a->timer.expiry, fakeNow + 100 * ms);
  EXPECT_EQ(b->timer.expiry, fakeNow + 100 * ms);
}

TEST_F(TimerManagerTest, ThrowingCallbackLeavesTheOtherDueTimersDue)
{
  auto a = makeTimer("a");
  auto thrower = makeTimer("thrower");
  auto c = makeTimer("c");
  auto d = makeTimer("d");
  auto later = makeTimer("later");
  thrower->action = [](Timer*) -> bool { throw std::runtime_error("callback failed"); };
  a->timer.start(10);
  thrower->timer.start(10);
  c->timer.start(10);
  d->timer.start(20);
  later->timer.start(1000);
  RecordingNotifier notifier;
  mgr->notifier = &notifier;

  fakeNow += 20 * ms;
  // Five timers, four of them due: "a" fires and re-arms, the second throws, and "c" and "d" have
  // not had their turn.
  EXPECT_THROW(mgr->processTimers(), std::runtime_error);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "thrower"}));
  EXPECT_EQ(thrower->timer.manager, nullptr);
  EXPECT_EQ(c->timer.manager, mgr.get());
  EXPECT_EQ(d->timer.manager, mgr.get());
  EXPECT_EQ(mgr->getNextTimeout(), 0);
  // The due timers not reached went back to the active list, so the next pass finds them.
  EXPECT_TRUE(mgr->firing.empty());
  ASSERT_FALSE(notifier.values.empty());
  // The last news is a timeout of 0, so whoever sleeps by the notifier comes back at once for the
  // rest.
  EXPECT_EQ(notifier.values.back(), 0);

  EXPECT_EQ(mgr->processTimers(), 0);
  // "a" does not fire again: its old phase would be due at 20 ms, which is already now, so it was
  // moved to 30 ms.
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "thrower", "c", "d"}));
  // Nothing is lost and the one that threw stays stopped.
  EXPECT_EQ(mgr->active.size(), 4u);
  for (const Timer* t : mgr->active)
    EXPECT_NE(t, &thrower->timer);
  // The notifier is destroyed before the timers, whose destructors stop them; the manager must not
  // call it by then.
  mgr->notifier = nullptr;
}

TEST_F(TimerManagerTest, NotifierHearsWhenTheFirstTimerChanges)
{
  RecordingNotifier notifier;
  mgr->notifier = &notifier;
  auto a = makeTimer("a");
  auto b = makeTimer("b");
  a->timer.start(100);
  EXPECT_EQ(notifier.values, std::vector<int>{100});
  b->timer.start(200);  // not first: no news
  EXPECT_EQ(notifier.values, std::vector<int>{100});
  b->timer.stop();  // not first either
  EXPECT_EQ(notifier.values, std::vector<int>{100});
  a->timer.stop();
  // With the last timer gone the notifier hears -1, meaning no wait is needed.
  EXPECT_EQ(notifier.values, (std::vector<int>{100, -1}));
  mgr->notifier = nullptr;
}

TEST_F(TimerManagerTest, DestroyingTheManagerStopsItsTimers)
{
  auto a = makeTimer("a");
  a->timer.start(100);
  mgr.reset();
  // The timer outlives its manager here. Its destructor calls stop(), which must not reach for a
  // manager that is gone.
  EXPECT_EQ(a->timer.manager, nullptr);
  EXPECT_EQ(TimerManager::threadInstanceIfAny(), nullptr);
}

TEST_F(TimerManagerTest, NestedManagersFormAStack)
{
  auto a = makeTimer("a");
  {
    // The argument permits a manager on top of an existing one. Timers started from now on join
    // the inner one.
    TimerManager inner(true);
    EXPECT_EQ(TimerManager::threadInstance(), &inner);
    EXPECT_EQ(inner.previous, mgr.get());
    a->timer.start(10);
    EXPECT_EQ(a->timer.manager, &inner);
  }
  // Timers of the inner manager are stopped with it and not passed on to the outer one.
  EXPECT_EQ(a->timer.manager, nullptr);
  EXPECT_EQ(TimerManager::threadInstance(), mgr.get());
}

using TimerManagerDeathTest = TimerManagerTest;

TEST_F(TimerManagerDeathTest, MisuseIsFatal)
{
  // Each statement runs in a child process, so the fixture's manager is untouched in the parent
  // and the three cases do not affect each other.
  EXPECT_DEATH(TimerManager second(false),
               "Assertion 'nested \\|\\| !thrInst' failed at lib1/plat/TimerManager:20");
  // Managers must go in the reverse order of their creation: the outer one may not be destroyed
  // while the inner is the thread's instance.
  EXPECT_DEATH(
      {
        TimerManager* inner = new TimerManager(true);
        (void)inner;
        mgr.reset();
      },
      "Assertion 'thrInst == this' failed at lib1/plat/TimerManager:29");
  // Starting a timer needs a manager on the thread, and none is created on demand.
  EXPECT_DEATH(
      {
        mgr.reset();
        auto a = makeTimer("a");
        a->timer.start(10);
      },
      "Assertion 'thrInst' failed at lib1/plat/TimerManager:34");
}

}  // namespace
