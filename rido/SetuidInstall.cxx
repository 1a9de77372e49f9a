// The install step that makes the launcher set-user-ID root, run as root by
// `cmake --install` around CMake's own copy of the file:
//
//   rido_setuid_install before <dir> <name>
//     before the copy: every directory down to <dir> (made where missing)
//     must be one that the launcher would run set-user-ID from, and <name>
//     in it, if any, a regular file. CMake's copy writes through a link it
//     finds there, or leaves it in place when its target looks up to date,
//     so nothing may be copied into a directory that someone else can
//     change.
//   rido_setuid_install after <dir> <name>
//     after the copy: the regular file <name> in <dir>, reached again from
//     "/" without following a link, becomes root's with mode 04755 through
//     one descriptor. chown clears the set-user-ID bit, so the owner comes
//     first.
//
// A refusal is one line on standard error, naming the path and why, and
// exit status 1; nothing has been made set-user-ID then.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "rido/RootsDir.h"

namespace {

int fail(const std::string& why)
{
  std::fprintf(stderr, "Rido cannot be installed set-user-ID root: %s\n", why.c_str());
  return 1;
}

int failErrno(const std::string& what, int error)
{
  return fail(what + ": " + std::strerror(error));
}

int checkBeforeCopy(const char* dirPath, const char* name)
{
  Refusal why = "";
  int dir = makeRootsDir(dirPath, &why);
  if (dir < 0)
    return fail(why);
  std::string path = std::string(dirPath) + "/" + name;
  struct stat st;
  int found = fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW);
  int error = errno;
  close(dir);
  if (found != 0)
    return error == ENOENT ? 0 : failErrno(path + " cannot be examined", error);
  if (S_ISLNK(st.st_mode))
    return fail(path + " is a symbolic link");
  if (!S_ISREG(st.st_mode))
    return fail(path + " is not a regular file");
  return 0;
}

int makeSetuidRoot(const char* dirPath, const char* name)
{
  Refusal why = "";
  int dir = openRootsDir(dirPath, &why);
  if (dir < 0)
    return fail(why);
  std::string path = std::string(dirPath) + "/" + name;
  // Not blocking: whatever else the name holds is refused, never waited on.
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  int error = errno;
  close(dir);
  if (fd < 0)
    return error == ELOOP ? fail(path + " is a symbolic link")
                          : failErrno(path + " cannot be opened", error);
  struct stat st;
  int status = 0;
  if (fstat(fd, &st) != 0)
    status = failErrno(path + " cannot be examined", errno);
  else if (!S_ISREG(st.st_mode))
    status = fail(path + " is not a regular file");
  else if (fchown(fd, 0, 0) != 0)
    status = failErrno("cannot make root the owner of " + path, errno);
  else if (fchmod(fd, 04755) != 0)
    status = failErrno("cannot set the mode of " + path, errno);
  close(fd);
  return status;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 4 || (std::strcmp(argv[1], "before") != 0 && std::strcmp(argv[1], "after") != 0)) {
    std::fprintf(stderr, "usage: %s before|after <dir> <name>\n", argc > 0 ? argv[0] : "");
    return 2;
  }
  // As anyone else the directories would be made someone else's, and the
  // file could not be made root's.
  if (geteuid() != 0) {
    std::fprintf(stderr, "Rido is installed set-user-ID root, which needs root\n");
    return 1;
  }
  if (std::strcmp(argv[1], "before") == 0)
    return checkBeforeCopy(argv[2], argv[3]);
  return makeSetuidRoot(argv[2], argv[3]);
}
