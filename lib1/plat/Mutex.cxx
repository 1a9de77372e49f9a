/*
 * Builds one recursive mutex attribute on first request and hands every caller a pointer to it.
 */
#include "lib1/plat/Mutex.h"

#include <cstdio>

namespace plat {

namespace {

class RecursiveAttr {
public:
  RecursiveAttr()
  {
    pthread_mutexattr_init(&attr);
    // On failure the attribute stays usable with its earlier type, so the program carries on after
    // the warning.
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0)
      fputs("WARNING: system libpthread has no recursive mutexes; deadlock may result.", stderr);
  }
  ~RecursiveAttr() { pthread_mutexattr_destroy(&attr); }

  pthread_mutexattr_t attr;
};

}  // namespace

const pthread_mutexattr_t* recursiveMutexAttr()
{
  // The function-local static makes concurrent first calls safe.
  static RecursiveAttr instance;
  return &instance.attr;
}

}  // namespace plat
