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

namespace svr {

namespace {

svrMessages svrTexts;

plat::LogWriter vlog("UpcWithBlacklist");

const char* const failureDir = "/var/run/roridivez-auth";
const int armingLength = 9;  // more than this many bytes arms the blacklist
const plat::Time lockoutTime = 60 * plat::ticksPerSecond;

// Closes on every way out; closing the count file also releases its lock.
struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  ~Fd()
  {
    if (fd >= 0)
      close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

bool sameFile(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The failure directory, root's and private. It is examined without
// following a link and mended through the descriptor that was examined, so
// that nothing swapped in at its name is changed instead.
int openFailureDir()
{
  plat::mkDirMatchParent("/var/run", false);
  struct stat named;
  if (lstat(failureDir, &named) != 0) {
    if (errno != ENOENT)
      throw plat::SystemExceptionFmt("lstat(%s)", errno, failureDir);
    if (mkdir(failureDir, 0700) != 0 && errno != EEXIST)
      throw plat::SystemExceptionFmt("mkDir(%s)", errno, failureDir);
    if (lstat(failureDir, &named) != 0)
      throw plat::SystemExceptionFmt("lstat(%s)", errno, failureDir);
  }
  if (!S_ISDIR(named.st_mode))
    throw plat::ExceptionFmt("%s is not a directory", failureDir);
  Fd dir(open(failureDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0)
    throw plat::SystemExceptionFmt("open(%s)", errno, failureDir);
  struct stat opened;
  if (fstat(dir.fd, &opened) != 0)
    throw plat::SystemExceptionFmt("fstat(%s)", errno, failureDir);
  if (!sameFile(opened, named))
    throw plat::ExceptionFmt("%s changed while it was opened", failureDir);
  if (opened.st_uid != geteuid() && fchown(dir.fd, geteuid(), static_cast<gid_t>(-1)) != 0)
    throw plat::SystemExceptionFmt("fchown(%s)", errno, failureDir);
  if ((opened.st_mode & (S_IRWXG | S_IRWXO)) != 0 &&
      fchmod(dir.fd, opened.st_mode & ~(S_IRWXG | S_IRWXO) & 07777) != 0)
    throw plat::SystemExceptionFmt("fchmod(%s)", errno, failureDir);
  int fd = dir.fd;
  dir.fd = -1;
  return fd;
}

// The count file at name (relative to dirFd), created when missing, a
// regular file of this process's user and not reached through a link;
// returned with a write lock on the whole file.
int openLocked(int dirFd, const char* name, struct stat* st)
{
  Fd file(openat(dirFd, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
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
  int rv;
  while ((rv = fcntl(file.fd, F_SETLKW, &lock)) != 0 && errno == EINTR) {
  }
  if (rv != 0)
    throw plat::SystemException("fileLock", errno);
  // What counts is the file as it is now that nobody else may change it.
  if (fstat(file.fd, st) != 0)
    throw plat::SystemExceptionFmt("fstat(%s)", errno, name);
  int fd = file.fd;
  file.fd = -1;
  return fd;
}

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
  Fd file(openLocked(dirFd, name, &st));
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
  Fd dir(openFailureDir());
  char name[16] = "";
  plat::strAppendf(name, "%d", uid);

  {
    // Deciding and counting are one step under the lock: several checks at
    // once cannot all pass a nearly full count.
    struct stat st;
    Fd file(openLocked(dir.fd, name, &st));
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
