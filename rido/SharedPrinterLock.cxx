#include "rido/SharedPrinterLock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
SharedPrinterLock::SharedPrinterLock(EveryName) : fd(-1)
{
  struct timespec deadline = namesDeadline();
  take("names", &deadline);
}

SharedPrinterLock::SharedPrinterLock(EveryName, const struct timespec& deadline) : fd(-1)
{
  take("names", &deadline);
}

struct timespec SharedPrinterLock::namesDeadline()
{
  struct timespec deadline;
  if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
    throw plat::SystemException("clock_gettime", errno);
  deadline.tv_sec += namesWaitSeconds;
  return deadline;
}

void SharedPrinterLock::take(const char* fileName, const struct timespec* deadline)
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
