#include "tests/libs/sso/support/SsoLibLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace ssotest {

const char* const SsoLibLink::path = "/etc/qel/ssolib";

SsoLibLink::SsoLibLink() : createdDir(false), blocked(false)
{
  struct stat st;
  if (lstat("/etc/qel", &st) != 0)
    createdDir = mkdir("/etc/qel", 0755) == 0;
  if (lstat(path, &st) == 0) {
    saved = std::string(path) + ".saved-by-test-" + std::to_string(getpid());
    // An entry that cannot be set aside is never touched.
    if (rename(path, saved.c_str()) != 0) {
      saved.clear();
      blocked = true;
    }
  }
}

SsoLibLink::~SsoLibLink()
{
  remove();
  if (!saved.empty())
    rename(saved.c_str(), path);
  if (createdDir)
    rmdir("/etc/qel");
}

bool SsoLibLink::point(const std::string& target)
{
  if (blocked)
    return false;
  remove();
  return symlink(target.c_str(), path) == 0;
}

void SsoLibLink::remove()
{
  if (!blocked)
    unlink(path);
}

}  // namespace ssotest
