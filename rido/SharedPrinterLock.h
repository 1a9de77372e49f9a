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

namespace print {

class SharedPrinterLock {
public:
  // Waits until the lock of the user is free and takes it. Raises
  // plat::Exception when the directory or the file cannot be had as this
  // process's own.
  explicit SharedPrinterLock(int uid);
  // The lock under which every act of a coprocess on a queue by name is
  // done, whoever the queue is for: it looks the name up, checks the
  // queue's device URI and adds, changes (the users allowed) or deletes
  // the queue of that name while it holds the lock, so that what it checked
  // still holds when CUPS acts. It is held for one lookup and one add,
  // change or delete, taken after a user's lock, never before one, and
  // never taken twice by one process: closing either descriptor would
  // release both.
  struct EveryName {};
  explicit SharedPrinterLock(EveryName);
  // Releases the lock.
  ~SharedPrinterLock();
  SharedPrinterLock(const SharedPrinterLock&) = delete;
  SharedPrinterLock& operator=(const SharedPrinterLock&) = delete;

private:
  void take(const char* fileName);

  int fd;
};

}  // namespace print

#endif
