/*
 * Runs one thread's handlers in passes. A pass moves each pending set to its work set and calls
 * the handlers from there, while unregistering a handler or dropping its interest erases it from
 * both. Managers on one thread form a stack through previous, so they must be destroyed in reverse
 * order of construction.
 */
#include "lib1/io/FdManager.h"

#include <pthread.h>
#include <unistd.h>

#include <utility>

#include "lib1/io/FdHandler.h"
#include "lib1/plat/ThreadSlot.h"

namespace io {

namespace {

plat::ThreadSlot<FdManager> thrSlot;

}  // namespace

FdManager::FdManager(bool nested)
  : timers(nested), kickTimer{0, 0, this, nullptr}, previous(thrSlot.get())
{
  thrSlot.set(this);
}

FdManager::~FdManager()
{
  // fdManagerGone may unregister the handler, which erases it from registered, so the loop walks a
  // copy.
  std::set<FdHandler*> gone = registered;
  for (FdHandler* h : gone)
    h->fdManagerGone();
  thrSlot.set(previous);
  kickTimer.stop();
}

bool FdManager::timeout(plat::Timer* timer)
{
  return false;
}

bool FdManager::interestChanged(FdHandler* h, bool read, bool write, bool readExtraA,
                                bool readExtraB, bool other)
{
  return !other;
}

void FdManager::extraHook() {}

FdManager* FdManager::current()
{
  return thrSlot.get();
}

void FdManager::registerHandler(FdHandler* h, bool add)
{
  if (add) {
    registered.insert(h);
    return;
  }
  registered.erase(h);
  pendingRead.erase(h);
  pendingWrite.erase(h);
  pendingOther.erase(h);
  workRead.erase(h);
  workWrite.erase(h);
  workOther.erase(h);
}

bool FdManager::setInterest(FdHandler* h, bool read, bool write, bool readExtraA,
                            bool readExtraB, bool other)
{
  // Read and the two extras share one queue, so a handler stays queued while it wants any of the
  // three.
  if (!read && !readExtraA && !readExtraB) {
    pendingRead.erase(h);
    workRead.erase(h);
  }
  if (!write) {
    pendingWrite.erase(h);
    workWrite.erase(h);
  }
  if (!other) {
    pendingOther.erase(h);
    workOther.erase(h);
  }
  return interestChanged(h, read, write, readExtraA, readExtraB, other);
}

void FdManager::runQueue(std::set<FdHandler*>& work, std::set<FdHandler*>& pending,
                         void (FdHandler::*call)())
{
  // Taking the whole set first means that a handler which queues itself again lands in pending and
  // waits, so the loop ends.
  work = std::move(pending);
  pending.clear();
  // Each handler leaves the work set before its call, so that it may
  // unregister and delete itself inside the call; handlers that others
  // unregister meanwhile are erased from the set and never called.
  while (!work.empty()) {
    FdHandler* h = *work.begin();
    work.erase(work.begin());
    (h->*call)();
  }
}

void FdManager::processReady()
{
  timers.processTimers();
  // Each queue is taken only at its turn: a read queued by a timer or an emptyHook still runs in
  // this pass, one queued by a processRead waits for the next.
  runQueue(workOther, pendingOther, &FdHandler::emptyHook);
  runQueue(workRead, pendingRead, &FdHandler::processRead);
  runQueue(workWrite, pendingWrite, &FdHandler::processWrite);
}

void FdManager::closeAllExcept(int fd)
{
  for (FdHandler* h : registered) {
    if (h->fd >= 0 && h->fd != fd)
      close(h->fd);
  }
}

}  // namespace io
