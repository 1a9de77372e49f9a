// A lock per desktop owner that only root can take, held by a root
// coprocess while it counts the owner's shared queues in CUPS and adds one.
//
// A user may run any number of sessions, each with a coprocess of its own;
// without the lock two of them could each count one place left and both
// add. It is a record lock on a root-owned file named after the user ID in
// the root-only directory "/var/run/roridivez-printers", so no user can
// open it, let alone hold it, and the coprocesses of other users never wait
// for it.

#ifndef RIDO_SHAREDPRINTERLOCK_H
#define RIDO_SHAREDPRINTERLOCK_H

#include "lib1/plat/Exception.h"
#include "lib1/plat/Time.h"

namespace print {

// A printer lock was still held by another process when the request's wait
// for it ended: the request may be tried again.
class PrinterLockBusy : public plat::Exception {
protected:
  PrinterLockBusy() = default;
};

// The names lock was still held by another process when the wait for it
// ended.
class NamesLockBusy : public PrinterLockBusy {
public:
  NamesLockBusy();
};

// A user's lock was still held by another of the user's coprocesses when
// the wait for it ended.
class UserLockBusy : public PrinterLockBusy {
public:
  explicit UserLockBusy(int uid);
};

class SharedPrinterLock {
public:
  // Waits until the lock of the user is free and takes it, or until
  // deadline (plat::timeMonotonic), when it raises UserLockBusy. Raises
  // plat::Exception when the directory or the file cannot be had as this
  // process's own.
  //
  // Only the user's own coprocesses can hold this lock: the file is named
  // by the user ID, in a directory that only root may enter, and a
  // coprocess takes only the lock of the user it was started for, which is
  // always its caller's real user ID (the launcher passes that, and the
  // coprocess refuses to start for anyone but a caller who is fully root).
  // A user who stops one of its coprocesses while it holds the lock holds
  // up only its own other coprocesses. The wait still has a bound: the
  // holder may itself wait up to a bound for the names lock under it, and
  // a request that waited for this lock and then for the names lock each
  // up to a bound of its own would queue a user's concurrent requests one
  // bound after another. A request passes the one deadline it has for both
  // (namesDeadline(), taken when it starts).
  SharedPrinterLock(int uid, plat::Time deadline);
  // The lock under which every act of a coprocess on a queue by name is
  // done, whoever the queue is for: it looks the name up, checks the
  // queue's device URI and adds, changes (the users allowed) or deletes
  // the queue of that name while it holds the lock, so that what it checked
  // still holds when CUPS acts. It is held for one lookup and one add,
  // change or delete (before a tidy's delete, also for a probe of the
  // queue's socket that has a deadline), taken after a user's lock, never
  // before one, and never taken twice by one process: closing either
  // descriptor would release both.
  struct EveryName {};
  explicit SharedPrinterLock(EveryName);
  // A user can stop its coprocess while it holds the names lock, so every
  // wait for it has a bound, as long as the wait for the shadow password
  // lock: past it the lock is left and NamesLockBusy is raised. The first
  // form waits up to namesWaitSeconds; the second until deadline, for a
  // caller that takes this lock several times, or after a user's lock,
  // within one bound.
  static constexpr int namesWaitSeconds = 15;
  SharedPrinterLock(EveryName, plat::Time deadline);
  // namesWaitSeconds from now, on the clock that deadlines are read on.
  static plat::Time namesDeadline();
  // Releases the lock.
  ~SharedPrinterLock();
  SharedPrinterLock(const SharedPrinterLock&) = delete;
  SharedPrinterLock& operator=(const SharedPrinterLock&) = delete;

private:
  // false when the deadline passed first.
  bool take(const char* fileName, plat::Time deadline);

  int fd;
};

}  // namespace print

#endif
