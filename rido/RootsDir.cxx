#include "rido/RootsDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib1/plat/String.h"

namespace {

// Root's, and nobody else may add, rename or remove entries. A sticky
// directory of root's is enough where only root's entries are used: there
// nobody else can rename or remove them.
bool isTrustedDir(const struct stat& st, bool stickyWillDo)
{
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0)
    return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (stickyWillDo && (st.st_mode & S_ISVTX));
}

// The directory whose path is the first dirLen bytes of the path walked
// fails with `what`, completed with a system error's text when error is
// not 0.
int refuse(RootsDirRefusal* why, size_t dirLen, const char* what, int error = 0)
{
  if (why) {
    why->dirLen = dirLen;
    why->what[0] = 0;
    if (error)
      plat::strAppendf(why->what, "%s: %s", what, strerror(error));
    else
      plat::strAppendf(why->what, "%s", what);
  }
  return -1;
}

// What isTrustedDir found wrong with st.
void untrustedBecause(const struct stat& st, bool stickyWillDo, char (&what)[64])
{
  if (!S_ISDIR(st.st_mode)) {
    plat::strAppendf(what, "is not a directory");
  } else if (st.st_uid != 0) {
    plat::strAppendf(what, "is owned by user %u, not root", static_cast<unsigned>(st.st_uid));
  } else {
    bool group = (st.st_mode & S_IWGRP) != 0;
    bool others = (st.st_mode & S_IWOTH) != 0;
    plat::strAppendf(what, "is writable by %s%s",
                     group && others ? "its group and others" : group ? "its group" : "others",
                     stickyWillDo ? " and not sticky" : "");
  }
}

// Why the entry `name` of dir, which the walk could not open as a
// directory without following a link (openat failed with openError), is
// refused: a link and something other than a directory each in their own
// words, anything else with the system's reason.
int refuseEntry(RootsDirRefusal* why, size_t dirLen, int dir, const char* name, int openError)
{
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode))
      return refuse(why, dirLen, "is a symbolic link");
    if (!S_ISDIR(st.st_mode))
      return refuse(why, dirLen, "is not a directory");
  }
  return refuse(why, dirLen, "cannot be opened", openError);
}

int walkRootsDir(const char* dirPath, bool makeMissing, RootsDirRefusal* why)
{
  if (dirPath[0] != '/')
    return refuse(why, strlen(dirPath), "is not an absolute path");
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return refuse(why, 1, "cannot be opened", errno);
  plat::String rest(dirPath);
  char* cursor = rest.buf;
  // The length of the path of the directory in hand.
  size_t shown = 1;
  struct stat st;
  for (;;) {
    while (*cursor == '/')
      cursor++;
    bool last = *cursor == 0;
    if (fstat(dir, &st) != 0) {
      int error = errno;
      close(dir);
      return refuse(why, shown, "cannot be examined", error);
    }
    if (!isTrustedDir(st, !last)) {
      close(dir);
      char what[64] = "";
      untrustedBecause(st, !last, what);
      return refuse(why, shown, what);
    }
    if (last)
      return dir;
    char* name = cursor;
    while (*cursor && *cursor != '/')
      cursor++;
    shown = static_cast<size_t>(cursor - rest.buf);
    if (*cursor)
      *cursor++ = 0;
    int next = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The directory in hand is trusted, so the one made here stays root's
    // unless it lies in a sticky directory and someone else was first.
    if (next < 0 && errno == ENOENT && makeMissing) {
      if (mkdirat(dir, name, 0755) == 0) {
        // Mode 0755 whatever the umask: the launcher runs only from
        // directories that everyone can search, so one made 0700 would
        // leave an install that nobody else can start.
        next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0 && fchmod(next, 0755) != 0) {
          int error = errno;
          close(next);
          close(dir);
          return refuse(why, shown, "cannot be made", error);
        }
      } else if (errno != EEXIST) {
        int error = errno;
        close(dir);
        return refuse(why, shown, "cannot be made", error);
      } else {
        next = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
    }
    if (next < 0) {
      int error = errno;
      refuseEntry(why, shown, dir, name, error);
      close(dir);
      return -1;
    }
    close(dir);
    dir = next;
  }
}

}  // namespace

int openRootsDir(const char* dirPath, Refusal* why)
{
  RootsDirRefusal refusal;
  int dir = walkRootsDir(dirPath, false, why ? &refusal : nullptr);
  if (dir < 0 && why)
    plat::strAppendf(*why, "%.*s %s", static_cast<int>(refusal.dirLen), dirPath, refusal.what);
  return dir;
}

int makeRootsDir(const char* dirPath, RootsDirRefusal* why)
{
  return walkRootsDir(dirPath, true, why);
}
