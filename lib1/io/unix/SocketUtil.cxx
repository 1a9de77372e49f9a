#include "lib1/io/unix/SocketUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

static void closeKeepingErrno(int fd)
{
  int saved = errno;
  close(fd);
  errno = saved;
}

bool trySetInheritable(int fd, bool inheritable, bool closeOnFailure)
{
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0)
    return false;
  flags = inheritable ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC;
  if (fcntl(fd, F_SETFD, flags) == 0)
    return true;
  if (closeOnFailure)
    closeKeepingErrno(fd);
  return false;
}
