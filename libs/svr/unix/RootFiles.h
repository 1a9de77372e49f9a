// Files that the root coprocess keeps for itself under /var/run: a
// directory that only root may enter, and files in it that several
// processes update under a lock on the whole file.

#ifndef LIBS_SVR_UNIX_ROOTFILES_H
#define LIBS_SVR_UNIX_ROOTFILES_H

#include <sys/stat.h>
#include <unistd.h>

#include "lib1/plat/Time.h"

namespace svr {

// A descriptor closed on every way out, unless release hands it on.
// Closing a locked file also releases its lock.
class OwnedFd {
public:
  explicit OwnedFd(int fd) : fd(fd) {}
  ~OwnedFd()
  {
    if (fd >= 0)
      close(fd);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int release()
  {
    int handed = fd;
    fd = -1;
    return handed;
  }

  int fd;
};

// The directory at path, a directory of /var/run, made (mode 0700) when
// missing, and made this process's user's and private when it is not. It
// is examined without following a link and mended through the descriptor
// that was examined, so that nothing swapped in at its name is changed
// instead. A close-on-exec descriptor of it; failures raise
// plat::Exception.
int openPrivateRunDir(const char* path);

// The file at name (relative to dirFd), created when missing, a regular
// file of this process's user and not reached through a link; returned
// with a waiting write lock on the whole file, with *st as the file is
// once nobody else may change it. Closing the descriptor releases the lock.
int openLocked(int dirFd, const char* name, struct stat* st);

// openLocked for a lock that another process might hold for as long as it
// likes: the wait for it ends at deadline (plat::timeMonotonic), and then -1
// is returned, with nothing left open. The lock is tried again after short
// pauses, so no signal or timer of the process is involved.
int openLockedUntil(int dirFd, const char* name, struct stat* st, plat::Time deadline);

}  // namespace svr

#endif
