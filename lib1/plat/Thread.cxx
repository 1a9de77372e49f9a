/*
 * Runs a target on a POSIX thread and follows it through a state guarded by the record's mutex.
 * start passes the record to startRoutine, which puts it in the per-thread slot where self finds
 * it, calls run and then sets Stopped. join waits for that end and sets Joined; the destructor
 * joins first, so an undetached record outlives its thread.
 */
#include "lib1/plat/Thread.h"

#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Mutex.h"
#include "lib1/plat/String.h"
#include "lib1/plat/ThreadSlot.h"

namespace plat {

namespace {

LogWriter vlog("Threading");

// Each thread's record.
ThreadSlot<Thread> thrSlot;

class Lock {
public:
  explicit Lock(pthread_mutex_t* m) : m(m) { pthread_mutex_lock(m); }
  ~Lock() { pthread_mutex_unlock(m); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

private:
  pthread_mutex_t* m;
};

void logEvent(const char* event, const Thread* t, pthread_t id, const char* detail = nullptr)
{
  vlog.debug("%-9s %s %lx%s%s", event, t->name, (unsigned long)id, detail ? ": " : "",
             detail ? detail : "");
}

}  // namespace

Thread::Thread(const char* name, Target* target)
  : name(strDup(name)), thread(0), target(target), state(Created), detached(false)
{
  pthread_mutex_init(&mutex, recursiveMutexAttr());
  logEvent("created", this, thread);
}

Thread::Thread(pthread_t thread)
  : name(strDup("Native")), thread(thread), target(nullptr), state(Native), detached(false)
{
  pthread_mutex_init(&mutex, recursiveMutexAttr());
  logEvent("native", this, thread);
}

Thread::~Thread()
{
  logEvent("destroy", this, thread);
  join();
  logEvent("destroyed", this, thread);
  pthread_mutex_destroy(&mutex);
  delete[] name;
}

void Thread::start()
{
  // Held across pthread_create: however short its run, the new thread blocks in startRoutine
  // before it can set Stopped or delete a detached record, until start has finished with the
  // record.
  Lock lock(&mutex);
  if (state != Created)
    return;
  state = Started;
  int err = pthread_create(&thread, nullptr, startRoutine, this);
  if (err != 0) {
    // No thread runs: the record stays as it was, so it can be joined (or
    // started again) without waiting for anything.
    state = Created;
    thread = 0;
    throw SystemException("pthread_create", err);
  }
}

void Thread::run()
{
  if (target)
    target->run(this);
}

Thread* Thread::join()
{
  {
    Lock lock(&mutex);
    if (detached || state == Native)
      return nullptr;
    if (state == Joined)
      return this;
  }
  logEvent("join", this, thread);
  // The mutex is free during the wait, since the ending thread needs it to set Stopped. A record
  // never started has thread 0 and goes straight to Joined, after which start does nothing.
  if (thread != 0)
    pthread_join(thread, nullptr);
  {
    Lock lock(&mutex);
    state = Joined;
  }
  logEvent("joined", this, thread);
  return this;
}

Thread* Thread::self()
{
  Thread* t = thrSlot.get();
  if (!t) {
    t = new Thread(pthread_self());
    thrSlot.set(t);
  }
  return t;
}

void* Thread::startRoutine(void* arg)
{
  Thread* t = static_cast<Thread*>(arg);
  // The creator may still be storing the identifier in t->thread.
  pthread_t id = pthread_self();
  thrSlot.set(t);
  logEvent("started", t, id);
  try {
    t->run();
    logEvent("stopped", t, id);
  } catch (Exception& e) {
    logEvent("failed", t, id, e.text);
  }
  bool selfDelete;
  {
    Lock lock(&t->mutex);
    selfDelete = t->detached;
    t->state = Stopped;
  }
  if (selfDelete) {
    pthread_detach(id);
    // With detached set, the destructor's join returns at once, so the thread does not wait for
    // itself.
    delete t;
  }
  return nullptr;
}

}  // namespace plat
