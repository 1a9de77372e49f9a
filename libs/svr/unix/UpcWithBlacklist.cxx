#include "libs/svr/unix/UpcWithBlacklist.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "lib1/loc/Localize.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/File.h"
#include "lib1/plat/FilePtr.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Time.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/svr/SvrMessages.h"

namespace svr {

namespace {

svrMessages svrTexts;

plat::LogWriter vlog("UpcWithBlacklist");

const char* const failureDir = "/var/run/roridivez-auth";
const int armingLength = 9;  // more than this many bytes arms the blacklist
const plat::Time lockoutTime = 60 * plat::ticksPerSecond;

}  // namespace

void markAttempt(const char* path, bool add)
{
  plat::FilePtr file(path, plat::FilePtr::Append, true);
  plat::fileLock(file.file, true);
  if (add) {
    if (std::fputc(' ', file.file) == EOF)
      throw plat::SystemException("fputc", errno);
  } else {
    int64_t length = plat::fileLength(file.file);
    if (length > 0)
      plat::fileTruncate(file.file, length - 1);
  }
  // Closing writes the byte, then releases the lock.
  file.flush();
}

bool UpcWithBlacklist::check(char*& user, const char* password)
{
  plat::mkDirMatchParent("/var/run", false);
  plat::mkDir(failureDir, true, true);
  plat::DString path("%s/%d", failureDir, uid);

  struct stat st;
  if (stat(path.get(), &st) == 0) {
    plat::Time age = plat::timeNow() - plat::timeFromTimeT(st.st_mtime);
    if (st.st_size > armingLength && age < lockoutTime) {
      vlog.notice("Blacklist active: last attempt %ds ago",
                  static_cast<int>(age / plat::ticksPerSecond));
      throw rfb::AuthFailure(
          loc::translate("svr_auth_too_many_failures", __FILE__, __LINE__, false), 13);
    }
    if (age >= lockoutTime && !plat::tryFileRemove(path.get()) && errno != ENOENT)
      throw plat::SystemExceptionFmt("fileRemove(%s)", errno, path.get());
  } else if (errno != ENOENT) {
    throw plat::SystemException("stat", errno);
  }

  markAttempt(path.get(), true);
  bool result = inner->check(user, password);
  if (result)
    markAttempt(path.get(), false);
  return result;
}

}  // namespace svr
