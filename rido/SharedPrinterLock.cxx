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
  svr::OwnedFd dir(svr::openPrivateRunDir(lockDir));
  char name[16] = "";
  plat::strAppendf(name, "%d", uid);
  struct stat st;
  fd = svr::openLocked(dir.fd, name, &st);
}

SharedPrinterLock::~SharedPrinterLock()
{
  close(fd);
}

}  // namespace print
