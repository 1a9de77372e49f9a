/*
 * Holds a record lock for as long as the object lives, either on a file named after a user ID or
 * on "names". Both kinds go through take(), which keeps the locked descriptor in fd, and the
 * constructors turn its false into the exception for their lock.
 */
#include "rido/SharedPrinterLock.h"

#include <sys/stat.h>
#include <unistd.h>

#include "lib1/plat/String.h"
#include "libs/svr/unix/RootFiles.h"

namespace print {

namespace {

const char* const lockDir = "/var/run/roridivez-printers";

}  // namespace

NamesLockBusy::NamesLockBusy()
{
  appendf("The printer names lock is held by another process: gave up after %d s",
          SharedPrinterLock::namesWaitSeconds);
}

UserLockBusy::UserLockBusy(int uid)
{
  appendf("The printer lock of user %d is held by another of its sessions: gave up after %d s",
          uid, SharedPrinterLock::namesWaitSeconds);
}

SharedPrinterLock::SharedPrinterLock(int uid, plat::Time deadline) : fd(-1)
{
  char name[16] = "";
  plat::strAppendf(name, "%d", uid);
  if (!take(name, deadline))
    throw UserLockBusy(uid);
}

// A user's lock is named by a number, so no user's can be this one.
SharedPrinterLock::SharedPrinterLock(EveryName every)
  : SharedPrinterLock(every, namesDeadline())
{
}

SharedPrinterLock::SharedPrinterLock(EveryName, plat::Time deadline) : fd(-1)
{
  if (!take("names", deadline))
    throw NamesLockBusy();
}

plat::Time SharedPrinterLock::namesDeadline()
{
  // Monotonic, so setting the system clock neither shortens nor stretches the wait.
  return plat::timeMonotonic() + namesWaitSeconds * plat::ticksPerSecond;
}

bool SharedPrinterLock::take(const char* fileName, plat::Time deadline)
{
  svr::OwnedFd dir(svr::openPrivateRunDir(lockDir));
  struct stat st;
  fd = svr::openLockedUntil(dir.fd, fileName, &st, deadline);
  return fd >= 0;
}

SharedPrinterLock::~SharedPrinterLock()
{
  // Runs only after a constructor has succeeded, so fd is open: one that throws leaves no object
  // to destroy.
  close(fd);
}

}  // namespace print
