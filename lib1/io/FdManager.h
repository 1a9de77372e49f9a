// The per-thread registry of the objects that react to descriptor events.
//
// The manager records which handlers exist, which of them want to read or
// write and which are queued for the next pass, and owns the thread's timer
// manager together with the timer through which handlers ask for a pass. It
// does not wait on descriptors: waiting and feeding the queues is the work of
// a derived manager, which this base leaves to its interestChanged hook and
// its timer callback. Without a manager on the thread, transports block in
// select() on their own descriptors.

#ifndef LIB1_IO_FDMANAGER_H
#define LIB1_IO_FDMANAGER_H

#include <set>

#include "lib1/plat/Timer.h"
#include "lib1/plat/TimerManager.h"

namespace io {

class FdHandler;

class FdManager : public plat::Timer::Callback {
public:
  // Becomes the calling thread's manager, remembering the one it replaces.
  // A thread that already has a timer manager needs `nested`.
  explicit FdManager(bool nested);
  FdManager(const FdManager&) = delete;
  FdManager& operator=(const FdManager&) = delete;
  // Tells every registered handler fdManagerGone, then gives the thread its
  // previous manager back.
  ~FdManager() override;

  // The base ignores its kick timer.
  bool timeout(plat::Timer* timer) override;
  // Told every change of a handler's interests; the base does nothing and
  // answers whether it can honour them (it cannot watch `other`).
  virtual bool interestChanged(FdHandler* h, bool read, bool write, bool readExtraA,
                               bool readExtraB, bool other);
  virtual void extraHook();

  // The calling thread's manager, or null.
  static FdManager* current();

  // add: registers h; otherwise forgets h entirely, queued work included.
  void registerHandler(FdHandler* h, bool add);
  // A handler that loses an interest is never called for it again, even
  // when it was already queued.
  bool setInterest(FdHandler* h, bool read, bool write, bool readExtraA, bool readExtraB,
                   bool other);
  // One pass: due timers, then the queued emptyHook, processRead and
  // processWrite calls. Work queued during the pass waits for the next one.
  void processReady();
  void closeAllExcept(int fd);

  std::set<FdHandler*> registered;
  std::set<FdHandler*> pendingRead;
  std::set<FdHandler*> pendingWrite;
  std::set<FdHandler*> pendingOther;
  std::set<FdHandler*> workRead;
  std::set<FdHandler*> workWrite;
  std::set<FdHandler*> workOther;
  plat::TimerManager timers;
  // Handlers start it at 0 ms to ask for a pass.
  plat::Timer kickTimer;
  FdManager* previous;

private:
  void runQueue(std::set<FdHandler*>& work, std::set<FdHandler*>& pending,
                void (FdHandler::*call)());
};

}  // namespace io

#endif
