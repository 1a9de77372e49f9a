#include "rido/SharedPrinterLock.h"

#include <sys/stat.h>
#include <unistd.h>

#include "lib1/plat/String.h"
#include "libs/svr/unix/RootFiles.h"

namespace print {

namespace {

const char* const lockDir = "/var/run/roridivez-printers";

}  // namespace

SharedPrinterLock::SharedPrinterLock(int uid) : fd(-1)
{
  char name[16] = "";
  plat::strAppendf(name, "%d", uid);
  take(name);
}

// A user's lock is named by a number, so no user's can be this one.
SharedPrinterLock::SharedPrinterLock(EveryName) : fd(-1)
{
  take("names");
}

void SharedPrinterLock::take(const char* fileName)
{
  svr::OwnedFd dir(svr::openPrivateRunDir(lockDir));
  struct stat st;
  fd = svr::openLocked(dir.fd, fileName, &st);
}

SharedPrinterLock::~SharedPrinterLock()
{
  close(fd);
}

}  // namespace print
