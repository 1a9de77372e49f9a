// The thread record: a named POSIX thread that runs a target object and can
// be joined.

#ifndef LIB1_PLAT_THREAD_H
#define LIB1_PLAT_THREAD_H

#include <pthread.h>

namespace plat {

class Thread {
public:
  // What a started thread executes.
  class Target {
  public:
    virtual ~Target() {}
    virtual void run(Thread* thread) = 0;
  };

  enum State { Created = 0, Started = 1, Stopped = 2, Joined = 3, Native = 4 };

  // A record for a new thread that will run `target` once started; the name
  // is copied.
  Thread(const char* name, Target* target);
  // A record for a thread that this record does not start (named "Native").
  explicit Thread(pthread_t thread);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins the thread first, so destroying the record of a running thread
  // waits for it to finish.
  virtual ~Thread();

  // Starts the thread once; later calls do nothing. A failure to create the
  // thread throws plat::SystemException and leaves the record unstarted.
  void start();
  // Waits for the thread to end. Answers null for a detached or native
  // record, which cannot be joined.
  Thread* join();
  // What the new thread executes: the target's run.
  virtual void run();

  // The calling thread's record; a thread that has none gets a native record
  // that lives until the process ends.
  static Thread* self();

  char* name;
  pthread_t thread;
  Target* target;
  // Guards state and detached.
  pthread_mutex_t mutex;
  int state;
  // The record deletes itself when its thread ends.
  bool detached;

private:
  static void* startRoutine(void* arg);
};

}  // namespace plat

#endif
