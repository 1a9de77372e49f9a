#include "lib1/plat/Stderr.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace plat {

namespace {

// Where writeStderr writes, and how.
int errFd = STDERR_FILENO;
bool viaSend = false;
bool sparePipeSignal = false;

ssize_t writeAgainOnInterrupt(const char* data, size_t len)
{
  ssize_t n;
  do {
    n = viaSend ? send(errFd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL) : write(errFd, data, len);
  } while (n < 0 && errno == EINTR);
  return n;
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the
// process as surely as the wait would stop it. The signal is blocked for the
// write and, when the write raised it, taken back before it is unblocked.
ssize_t writeSparingPipeSignal(const char* data, size_t len)
{
  sigset_t pipeOnly, old, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
  ssize_t n = writeAgainOnInterrupt(data, len);
  int err = errno;
  if (n < 0 && err == EPIPE && !wasPending) {
    struct timespec none = {0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

// Descriptor 2 becomes /dev/null, never closed: the next descriptor opened
// would take its number and receive whatever is written to standard error.
void replaceWithNull()
{
  int nul = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nul < 0)
    return;
  if (nul != STDERR_FILENO) {
    dup2(nul, STDERR_FILENO);
    close(nul);
  }
}

// Served by a process of the user's, which may never answer.
bool userSpaceFileSystem(int fd)
{
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC;
}

bool isPtyMaster(int fd)
{
  unsigned int number;
  return ioctl(fd, TIOCGPTN, &number) == 0;
}

// A description of the same pipe or terminal that only this process holds,
// with O_NONBLOCK; -1 when there is none. O_NOCTTY: a session leader opening
// a terminal would otherwise make it its controlling one.
int privateNonBlocking(const struct stat& shared)
{
  int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat reopened;
  if (fstat(fd, &reopened) != 0 || reopened.st_dev != shared.st_dev ||
      reopened.st_ino != shared.st_ino || reopened.st_rdev != shared.st_rdev) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void stopWaitingOnStderr()
{
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0)
    return;
  if (S_ISSOCK(st.st_mode)) {
    int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fd >= 0) {
      errFd = fd;
      viaSend = true;
    }
    replaceWithNull();
    return;
  }
  // A description open only for reading stays unwritable: the reopen must
  // not give root a write access that the caller never had.
  int flags = fcntl(STDERR_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    replaceWithNull();
    return;
  }
  if ((S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) && !userSpaceFileSystem(STDERR_FILENO))
    return;
  bool terminal = S_ISCHR(st.st_mode) && isatty(STDERR_FILENO) && !isPtyMaster(STDERR_FILENO);
  if (S_ISFIFO(st.st_mode) || terminal) {
    int fd = privateNonBlocking(st);
    if (fd >= 0) {
      bool placed = dup2(fd, STDERR_FILENO) == STDERR_FILENO;
      close(fd);
      if (placed) {
        sparePipeSignal = S_ISFIFO(st.st_mode);
        return;
      }
    }
  }
  replaceWithNull();
}

ssize_t writeStderr(const char* data, size_t len)
{
  return sparePipeSignal ? writeSparingPipeSignal(data, len) : writeAgainOnInterrupt(data, len);
}

void putStderrLine(const char* text)
{
  std::string line(text);
  line += '\n';
  ssize_t n = writeStderr(line.data(), line.size());
  (void)n;
}

}  // namespace plat
