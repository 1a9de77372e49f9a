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

// The names lock was still held by another process when the wait for it
// ended.
class NamesLockBusy : public plat::Exception {
public:
  NamesLockBusy();
};

class SharedPrinterLock {
public:
  // Waits until the lock of the user is free and takes it. Raises
  // plat::Exception when the directory or the file cannot be had as this
  // process's own.
  //
  // The wait has no bound, since only the user's own coprocesses can hold
  // this lock: the file is named by the user ID, in a directory that only
  // root may enter, and a coprocess takes only the lock of the user it was
  // started for, which is always its caller's real user ID (the launcher
  // passes that, and the coprocess refuses to start for anyone but a
  // caller who is fully root). A user who stops one of its coprocesses
  // while it holds the lock (or waits for the names lock under it) holds
  // up only its own other coprocesses.
  explicit SharedPrinterLock(int uid);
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
  // caller that takes the lock several times within one bound.
  static constexpr int namesWaitSeconds = 15;
  SharedPrinterLock(EveryName, plat::Time deadline);
  // namesWaitSeconds from now, on the clock that deadlines are read on.
  static plat::Time namesDeadline();
  // Releases the lock.
  ~SharedPrinterLock();
  SharedPrinterLock(const SharedPrinterLock&) = delete;
  SharedPrinterLock& operator=(const SharedPrinterLock&) = delete;

private:
  // Without a deadline, waits as long as it takes.
  void take(const char* fileName, const plat::Time* deadline);

  int fd;
};

}  // namespace print

#endif
