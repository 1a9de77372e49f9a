/*
 * Wraps unshare and mount so that a child process can cover directories and files for itself
 * alone; the namespace has to be entered first, or the later mounts would change the view of other
 * processes.
 */
#include "tests/support/PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace testsupport {

bool enterPrivateMountNamespace()
{
  if (unshare(CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "unshare(CLONE_NEWNS): %s\n", std::strerror(errno));
    return false;
  }
  // A new namespace copies the propagation type of each mount, so shared ones would still pass
  // changes back until the whole tree is made private.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "mount --make-rprivate /: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

bool mountTmpfs(const char* dir, const char* mode, unsigned long flags)
{
  std::string options = std::string("mode=") + mode;
  if (mount("tmpfs", dir, "tmpfs", flags, options.c_str()) != 0) {
    std::fprintf(stderr, "mount tmpfs on %s: %s\n", dir, std::strerror(errno));
    return false;
  }
  return true;
}

bool bindFile(const char* replacement, const char* file)
{
  if (mount(replacement, file, nullptr, MS_BIND, nullptr) != 0) {
    std::fprintf(stderr, "mount --bind %s %s: %s\n", replacement, file, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace testsupport
