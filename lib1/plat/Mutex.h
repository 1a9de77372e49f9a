// The mutex attribute shared by every platform mutex.

#ifndef LIB1_PLAT_MUTEX_H
#define LIB1_PLAT_MUTEX_H

#include <pthread.h>

namespace plat {

// The process-wide attribute of type PTHREAD_MUTEX_RECURSIVE; every platform
// mutex is initialised with it, so code that holds a lock may call back into
// code that takes the same lock. Safe to call from any thread.
const pthread_mutexattr_t* recursiveMutexAttr();

}  // namespace plat

#endif
