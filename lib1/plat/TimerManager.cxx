#include "lib1/plat/TimerManager.h"

#include <climits>

#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/ThreadSlot.h"

namespace plat {

namespace {

LogWriter vlog("TimerManager");

// A reading later than the first expiry by more than this is not a late
// pass but a clock that has jumped.
const Time jumpMargin = 240 * ticksPerSecond;

// Each thread's current manager.
ThreadSlot<TimerManager> thrSlot;

}  // namespace

TimerManager::TimerManager(bool nested) : previous(nullptr), notifier(nullptr)
{
  TimerManager* thrInst = thrSlot.get();
  PLAT_ASSERT_AT(nested || !thrInst, "lib1/plat/TimerManager", 20);
  previous = thrInst;
  thrSlot.set(this);
}

TimerManager::~TimerManager()
{
  while (!active.empty())
    remove(active.front());
  while (!firing.empty())
    remove(firing.front());
  TimerManager* thrInst = thrSlot.get();
  PLAT_ASSERT_AT(thrInst == this, "lib1/plat/TimerManager", 29);
  thrSlot.set(previous);
}

TimerManager* TimerManager::threadInstance()
{
  TimerManager* thrInst = thrSlot.get();
  PLAT_ASSERT_AT(thrInst, "lib1/plat/TimerManager", 34);
  return thrInst;
}

TimerManager* TimerManager::threadInstanceIfAny()
{
  return thrSlot.get();
}

void TimerManager::insert(Timer* timer)
{
  timer->manager = this;
  auto pos = active.begin();
  while (pos != active.end() && (*pos)->expiry <= timer->expiry)
    ++pos;
  active.insert(pos, timer);
}

bool TimerManager::checkTime(Time* now)
{
  Time expected = active.empty() ? -1 : active.front()->expiry + jumpMargin;
  bool jumped;
  *now = timeMonotonic(expected, &jumped);
  if (!jumped)
    return true;

  // Only a reading beyond what the manager expected at most shows the
  // direction for certain; a backward jump always reads below it.
  if (expected >= 0 && *now >= expected)
    vlog.info("Time has jumped forwards - restarting timers");
  else
    vlog.info("Time has moved backwards - restarting timers");
  std::list<Timer*> restart;
  restart.swap(active);
  for (Timer* t : restart) {
    t->expiry = *now + Time(t->intervalMs) * ticksPerMs;
    insert(t);
  }
  for (Timer* t : firing)
    t->expiry = *now;
  return false;
}

int TimerManager::getNextTimeout(Time* now)
{
  if (active.empty())
    return -1;
  Time reading;
  checkTime(&reading);
  if (now)
    *now = reading;
  Time ms = (active.front()->expiry - reading + ticksPerMs - 1) / ticksPerMs;
  if (ms < 0)
    return 0;
  if (ms > INT_MAX)
    return INT_MAX;
  return int(ms);
}

void TimerManager::start(Timer* timer, int ms)
{
  Time now;
  checkTime(&now);
  timer->intervalMs = ms;
  timer->expiry = now + Time(ms) * ticksPerMs;
  insert(timer);
  if (active.front() == timer)
    notify();
}

void TimerManager::remove(Timer* timer)
{
  bool wasFirst = !active.empty() && active.front() == timer;
  active.remove(timer);
  firing.remove(timer);
  timer->manager = nullptr;
  if (wasFirst)
    notify();
}

int TimerManager::processTimers()
{
  Time now;
  int next = getNextTimeout(&now);
  if (next != 0)
    return next;

  firing.clear();
  while (!active.empty() && active.front()->expiry <= now) {
    firing.push_back(active.front());
    active.pop_front();
  }

  while (!firing.empty()) {
    Timer* timer = firing.front();
    firing.pop_front();
    timer->manager = nullptr;
    bool again;
    try {
      again = timer->callback->timeout(timer);
    } catch (...) {
      // The timers still waiting in this pass stay due, so that the next
      // pass fires them; the one that threw is not re-armed.
      std::list<Timer*> waiting;
      waiting.swap(firing);
      for (Timer* t : waiting)
        insert(t);
      notify();
      throw;
    }
    if (!again || timer->manager)
      continue;
    Time interval = Time(timer->intervalMs) * ticksPerMs;
    if (checkTime(&now)) {
      timer->expiry += interval;
      if (timer->expiry <= now)
        timer->expiry = now + interval;
    } else {
      timer->expiry = now + interval;
    }
    insert(timer);
  }

  notify();
  return 0;
}

void TimerManager::notify()
{
  if (notifier)
    notifier->nextTimeoutChanged(getNextTimeout());
}

}  // namespace plat
