// The per-thread timer manager: keeps the thread's running timers in expiry
// order and fires those that are due.

#ifndef LIB1_PLAT_TIMERMANAGER_H
#define LIB1_PLAT_TIMERMANAGER_H

#include <list>

#include "lib1/plat/Time.h"
#include "lib1/plat/Timer.h"

namespace plat {

class TimerManager {
public:
  // Told the new time-out whenever the earliest expiry may have changed.
  class Notifier {
  public:
    virtual void nextTimeoutChanged(int timeoutMs) = 0;

  protected:
    ~Notifier() {}
  };

  // Becomes the calling thread's manager. A thread may hold a second one
  // only when it is created `nested`; it is destroyed first.
  explicit TimerManager(bool nested);
  TimerManager(const TimerManager&) = delete;
  TimerManager& operator=(const TimerManager&) = delete;
  // Stops every timer; must run on the owning thread, innermost first.
  virtual ~TimerManager();

  static TimerManager* threadInstance();
  static TimerManager* threadInstanceIfAny();

  void start(Timer* timer, int ms);
  void remove(Timer* timer);
  // Milliseconds until the first timer is due (a fraction counts as a whole
  // one; 0 when due), or -1 without timers. Stores the clock reading in
  // `now` when given and there are timers.
  int getNextTimeout(Time* now = nullptr);
  // Fires the due timers; answers the next time-out as getNextTimeout does,
  // 0 after a pass that fired.
  int processTimers();
  // Reads the clock into `now`; after a jump of the clock it restarts every
  // timer from the present and answers false.
  bool checkTime(Time* now);
  void insert(Timer* timer);

  TimerManager* previous;
  std::list<Timer*> active;
  std::list<Timer*> firing;
  Notifier* notifier;

private:
  void notify();
};

}  // namespace plat

#endif
