/*
 * Detaches the calling process from the machine's mount table and lays empty tmpfs mounts over
 * chosen directories. A refused system call is reported on standard error and as false.
 */
#include "tests/rido/support/PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace ridotest {

bool enterPrivateMountNamespace()
{
  if (unshare(CLONE_NEWNS) != 0) {
    fprintf(stderr, "unshare(CLONE_NEWNS): %s\n", strerror(errno));
    return false;
  }
  // The new namespace starts as a copy whose shared mounts would still pass changes back; MS_REC
  // covers the submounts too.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fprintf(stderr, "mount --make-rprivate /: %s\n", strerror(errno));
    return false;
  }
  return true;
}

bool mountPrivateTmpfs(const char* dir, const char* mode)
{
  std::string options = std::string("mode=") + mode;
  if (mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    fprintf(stderr, "mount tmpfs on %s: %s\n", dir, strerror(errno));
    return false;
  }
  return true;
}

}  // namespace ridotest
