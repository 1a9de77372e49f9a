#include "libs/svr/unix/RootFiles.h"

#include <fcntl.h>

#include <cerrno>

#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"

namespace svr {

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int openPrivateRunDir(const char* dirPath)
{
  plat::mkDirMatchParent("/var/run", false);
  struct stat named;
  if (lstat(dirPath, &named) != 0) {
    if (errno != ENOENT)
      throw plat::SystemExceptionFmt("lstat(%s)", errno, dirPath);
    if (mkdir(dirPath, 0700) != 0 && errno != EEXIST)
      throw plat::SystemExceptionFmt("mkDir(%s)", errno, dirPath);
    if (lstat(dirPath, &named) != 0)
      throw plat::SystemExceptionFmt("lstat(%s)", errno, dirPath);
  }
  if (!S_ISDIR(named.st_mode))
    throw plat::ExceptionFmt("%s is not a directory", dirPath);
  OwnedFd dir(open(dirPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0)
    throw plat::SystemExceptionFmt("open(%s)", errno, dirPath);
  struct stat opened;
  if (fstat(dir.fd, &opened) != 0)
    throw plat::SystemExceptionFmt("fstat(%s)", errno, dirPath);
  if (!sameFile(opened, named))
    throw plat::ExceptionFmt("%s changed while it was opened", dirPath);
  if (opened.st_uid != geteuid() && fchown(dir.fd, geteuid(), static_cast<gid_t>(-1)) != 0)
    throw plat::SystemExceptionFmt("fchown(%s)", errno, dirPath);
  if ((opened.st_mode & (S_IRWXG | S_IRWXO)) != 0 &&
      fchmod(dir.fd, opened.st_mode & ~(S_IRWXG | S_IRWXO) & 07777) != 0)
    throw plat::SystemExceptionFmt("fchmod(%s)", errno, dirPath);
  return dir.release();
}

namespace {

// The pause between two tries. The same for every waiter, however long it
// has waited, so that one that came late has no better chance than one
// that came early; short beside a lookup and an add done under such a lock.
const int retryPauseMs = 5;

// Tries for the lock until deadline; false when it is still held then.
bool lockBefore(int fd, struct flock* lock, plat::Time deadline)
{
  for (;;) {
    if (fcntl(fd, F_SETLK, lock) == 0)
      return true;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR)
      throw plat::SystemException("fileLock", errno);
    // The last pause may end a few milliseconds past the deadline.
    if (plat::timeMonotonic() >= deadline)
      return false;
    plat::sleepMs(retryPauseMs);
  }
}

// openLocked, and openLockedUntil when deadline is given.
int openAndLock(int dirFd, const char* name, struct stat* st, const plat::Time* deadline)
{
  OwnedFd file(openat(dirFd, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0664));
  if (file.fd < 0)
    throw plat::SystemExceptionFmt("open(%s)", errno, name);
  if (fstat(file.fd, st) != 0)
    throw plat::SystemExceptionFmt("fstat(%s)", errno, name);
  if (!S_ISREG(st->st_mode) || st->st_uid != geteuid())
    throw plat::ExceptionFmt("%s is not a regular file of this user", name);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (deadline) {
    if (!lockBefore(file.fd, &lock, *deadline))
      return -1;
  } else {
    int rv;
    while ((rv = fcntl(file.fd, F_SETLKW, &lock)) != 0 && errno == EINTR) {
    }
    if (rv != 0)
      throw plat::SystemException("fileLock", errno);
  }
  // What counts is the file as it is now that nobody else may change it.
  if (fstat(file.fd, st) != 0)
    throw plat::SystemExceptionFmt("fstat(%s)", errno, name);
  return file.release();
}

}  // namespace

int openLocked(int dirFd, const char* name, struct stat* st)
{
  return openAndLock(dirFd, name, st, nullptr);
}

int openLockedUntil(int dirFd, const char* name, struct stat* st, plat::Time deadline)
{
  return openAndLock(dirFd, name, st, &deadline);
}

}  // namespace svr
