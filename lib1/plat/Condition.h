// A condition variable tied to a platform mutex.

#ifndef LIB1_PLAT_CONDITION_H
#define LIB1_PLAT_CONDITION_H

#include <pthread.h>

namespace plat {

class Condition {
public:
  // `mutex` must outlive the condition; waiters hold it.
  explicit Condition(pthread_mutex_t* mutex);
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  ~Condition();

  // Waits until `cond` is signalled; the caller holds `mutex`. Only the
  // untimed wait (-1) exists: any other value is a fatal assertion.
  bool wait(int timeoutMs);

  pthread_mutex_t* mutex;
  pthread_cond_t cond;
};

}  // namespace plat

#endif
