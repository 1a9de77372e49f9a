/*
 * Blocks a thread until a pthread condition is signalled; POSIX permits spurious wakeups, so
 * callers must recheck their predicate in a loop.
 */
#include "lib1/plat/Condition.h"

#include "lib1/plat/Exception.h"

namespace plat {

Condition::Condition(pthread_mutex_t* mutex) : mutex(mutex)
{
  pthread_cond_init(&cond, nullptr);
}

Condition::~Condition()
{
  pthread_cond_destroy(&cond);
}

bool Condition::wait(int timeoutMs)
{
  PLAT_ASSERT_MSG(timeoutMs == -1, "Condition timed wait not implemented yet");
  pthread_cond_wait(&cond, mutex);
  return true;
}

}  // namespace plat
