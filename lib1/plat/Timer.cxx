/*
 * Puts a timer on the calling thread's manager, stopping it first because insert would otherwise
 * list it twice.
 */
#include "lib1/plat/Timer.h"

#include "lib1/plat/TimerManager.h"

namespace plat {

void Timer::start(int ms)
{
  stop();
  TimerManager::threadInstance()->start(this, ms);
}

void Timer::stop()
{
  if (manager)
    manager->remove(this);
}

Time Timer::remaining() const
{
  return expiry - timeMonotonic();
}

}  // namespace plat
