#include "rido/RootCoprocess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib1/os/Env.h"
#include "lib1/plat/String.h"

namespace {

// In name order, which is the order they are set again.
const char* const keptVariables[] = {"LANG", "LC_ALL", "LC_MESSAGES", "TZ"};
const int keptCount = sizeof(keptVariables) / sizeof(keptVariables[0]);

}  // namespace

bool RootCoprocess::isSafeTz(const char* value)
{
  const char* p = value;
  if (*p == ':')
    p++;
  if (*p == '/')
    return false;
  // Every component, "a/../b" as much as "../x" or "x/..".
  while (*p) {
    const char* end = std::strchr(p, '/');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.')
      return false;
    if (!end)
      break;
    p = end + 1;
  }
  return true;
}

void RootCoprocess::beforeExec(os::LaunchProcess*, int* errFd)
{
  plat::String kept[keptCount];
  for (int i = 0; i < keptCount; i++) {
    const char* value = std::getenv(keptVariables[i]);
    if (value && (std::strcmp(keptVariables[i], "TZ") != 0 || isSafeTz(value)))
      kept[i] = value;
  }
  os::clearEnv();
  for (int i = 0; i < keptCount; i++) {
    if (kept[i].get())
      os::setEnv(keptVariables[i], kept[i].get());
  }

  if (setuid(0) != 0)
    os::LaunchProcess::childFailed(*errFd, errno, "setuid");
  if (setgid(0) != 0)
    os::LaunchProcess::childFailed(*errFd, errno, "setgid");
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || ruid != 0 || euid != 0 || suid != 0)
    os::LaunchProcess::childFailed(*errFd, EPERM, "Unexpected uid");
  if (getresgid(&rgid, &egid, &sgid) != 0 || rgid != 0 || egid != 0)
    os::LaunchProcess::childFailed(*errFd, EPERM, "Unexpected gid");

  umask(022);
}
