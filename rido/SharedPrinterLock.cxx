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
  : plat::Exception(1, "The printer names lock is held by another process: gave up after %d s",
                    SharedPrinterLock::namesWaitSeconds)
{
}

SharedPrinterLock::SharedPrinterLock(int uid) : fd(-1)
{
  char name[16] = "";
  plat::strAppendf(name, "%d", uid);
  take(name, nullptr);
}

// A user's lock is named by a number, so no user's can be this one.
SharedPrinterLock::SharedPrinterLock(EveryName every)
  : SharedPrinterLock(every, namesDeadline())
{
}

SharedPrinterLock::SharedPrinterLock(EveryName, plat::Time deadline) : fd(-1)
{
  take("names", &deadline);
}

plat::Time SharedPrinterLock::namesDeadline()
{
  return plat::timeMonotonic() + namesWaitSeconds * plat::ticksPerSecond;
}

void SharedPrinterLock::take(const char* fileName, const plat::Time* deadline)
{
  svr::OwnedFd dir(svr::openPrivateRunDir(lockDir));
  struct stat st;
  if (!deadline) {
    fd = svr::openLocked(dir.fd, fileName, &st);
    return;
  }
  fd = svr::openLockedUntil(dir.fd, fileName, &st, *deadline);
  if (fd < 0)
    throw NamesLockBusy();
}

SharedPrinterLock::~SharedPrinterLock()
{
  close(fd);
}

}  // namespace print
