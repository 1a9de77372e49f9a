#include "libs/svr/unix/UpcWithBlacklist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib1/loc/Localize.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Time.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/svr/SvrMessages.h"
#include "libs/svr/unix/RootFiles.h"

namespace svr {

namespace {

svrMessages svrTexts;

plat::LogWriter vlog("UpcWithBlacklist");

const char* const failureDir = "/var/run/roridivez-auth";
const int armingLength = 9;  // more than this many bytes arms the blacklist
const plat::Time lockoutTime = 60 * plat::ticksPerSecond;

void addByte(int fd)
{
  ssize_t rv;
  while ((rv = write(fd, " ", 1)) < 0 && errno == EINTR) {
  }
  if (rv != 1)
    throw plat::SystemException("write", rv < 0 ? errno : EIO);
}

void truncateTo(int fd, off_t length)
{
  int rv;
  while ((rv = ftruncate(fd, length)) != 0 && errno == EINTR) {
  }
  if (rv != 0)
    throw plat::SystemException("fileTruncate()", errno);
}

void mark(int dirFd, const char* name, bool add)
{
  struct stat st;
  OwnedFd file(openLocked(dirFd, name, &st));
  if (add)
    addByte(file.fd);
  else if (st.st_size > 0)
    truncateTo(file.fd, st.st_size - 1);
}

}  // namespace

void markAttempt(const char* path, bool add)
{
  mark(AT_FDCWD, path, add);
}

bool UpcWithBlacklist::check(char*& user, const char* password)
{
  OwnedFd dir(openPrivateRunDir(failureDir));
  char name[16] = "";
  plat::strAppendf(name, "%d", uid);

  {
    // Deciding and counting are one step under the lock: several checks at
    // once cannot all pass a nearly full count.
    struct stat st;
    OwnedFd file(openLocked(dir.fd, name, &st));
    plat::Time age = plat::timeNow() - plat::timeFromTimeT(st.st_mtime);
    if (st.st_size > armingLength && age < lockoutTime) {
      vlog.notice("Blacklist active: last attempt %ds ago",
                  static_cast<int>(age / plat::ticksPerSecond));
      throw rfb::AuthFailure(
          loc::translate("svr_auth_too_many_failures", __FILE__, __LINE__, false), 13);
    }
    // An expired count starts again in the same file, which every waiting
    // check has open and locks next.
    if (age >= lockoutTime)
      truncateTo(file.fd, 0);
    addByte(file.fd);
  }

  bool result = inner->check(user, password);
  if (result)
    mark(dir.fd, name, false);
  return result;
}

}  // namespace svr
