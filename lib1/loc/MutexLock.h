// Scoped locking of the localisation library's process-wide mutexes.

#ifndef LIB1_LOC_MUTEXLOCK_H
#define LIB1_LOC_MUTEXLOCK_H

#include <pthread.h>

namespace loc {

// Holds the mutex from construction to destruction, so that every path out
// of a locked stretch, exceptions included, releases it.
class MutexLock {
public:
  explicit MutexLock(pthread_mutex_t* m) : mutex(m) { pthread_mutex_lock(mutex); }
  ~MutexLock() { pthread_mutex_unlock(mutex); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

private:
  pthread_mutex_t* mutex;
};

}  // namespace loc

#endif
