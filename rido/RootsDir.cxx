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

// The directory whose path is the first len bytes of path fails with
// `what`.
void refuse(Refusal* why, const char* path, size_t len, const char* what)
{
  if (why)
    plat::strAppendf(*why, "%.*s %s", static_cast<int>(len), path, what);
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

int walkRootsDir(const char* dirPath, bool makeMissing, Refusal* why)
{
  if (dirPath[0] != '/') {
    if (why)
      plat::strAppendf(*why, "%s is not an absolute path", dirPath);
    return -1;
  }
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    refuse(why, "/", 1, "cannot be opened");
    return -1;
  }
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
      close(dir);
      refuse(why, dirPath, shown, "cannot be examined");
      return -1;
    }
    if (!isTrustedDir(st, !last)) {
      close(dir);
      char what[64] = "";
      untrustedBecause(st, !last, what);
      refuse(why, dirPath, shown, what);
      return -1;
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
      if (mkdirat(dir, name, 0755) != 0 && errno != EEXIST) {
        int error = errno;
        close(dir);
        char what[128] = "";
        plat::strAppendf(what, "cannot be made: %s", strerror(error));
        refuse(why, dirPath, shown, what);
        return -1;
      }
      next = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    close(dir);
    if (next < 0) {
      refuse(why, dirPath, shown, "cannot be opened as a directory without following a link");
      return -1;
    }
    dir = next;
  }
}

}  // namespace

int openRootsDir(const char* dirPath, Refusal* why)
{
  return walkRootsDir(dirPath, false, why);
}

int makeRootsDir(const char* dirPath, Refusal* why)
{
  return walkRootsDir(dirPath, true, why);
}
