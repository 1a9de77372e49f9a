// Millisecond timers on the monotonic clock, run by the calling thread's
// timer manager.

#ifndef LIB1_PLAT_TIMER_H
#define LIB1_PLAT_TIMER_H

#include "lib1/plat/Time.h"

namespace plat {

class TimerManager;

// A plain record embedded in its owner; owners initialise it inline with
// their callback: plat::Timer t{0, 0, this, nullptr}.
class Timer {
public:
  class Callback {
  public:
    virtual ~Callback() {}
    // Returning true re-arms the timer with the same interval, unless the
    // callback has started it again itself.
    virtual bool timeout(Timer* timer) = 0;
  };

  // (Re)starts the timer on the calling thread's manager.
  void start(int ms);
  void stop();
  // Ticks until the expiry; negative when overdue.
  Time remaining() const;

  Time expiry;
  int intervalMs;
  Callback* callback;
  // The manager that runs the timer; null while stopped or while its
  // callback runs.
  TimerManager* manager;
};

}  // namespace plat

#endif
