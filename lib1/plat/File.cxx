/*
 * Wraps the POSIX calls for files and directories, mostly in two styles: the try functions report
 * failure through their result, while the others throw a SystemException built from errno. Streams
 * are opened by translating the mode letters into open flags, opening a descriptor and wrapping
 * it. Recursive removal walks the tree depth first and removes each directory after its entries.
 * Path resolution makes the path absolute, normalises it and walks it component by component,
 * starting again from the root with a rewritten path whenever it meets a symbolic link.
 */
#include "lib1/plat/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Path.h"

namespace plat {

namespace {

// Deeper chains of symbolic links count as a loop.
const int maxLinkDepth = 20;
const int linkBufSize = 4096;

// Joins a directory and a relative name with exactly one '/' between them.
void joinPath(DString& out, const char* dir, const char* name)
{
  if (strEndsWith(dir, "/"))
    out.appendf("%s%s", dir, name);
  else
    out.appendf("%s%c%s", dir, '/', name);
}

// Locks the whole file of a stream; F_SETLK or F_SETLKW.
int lockWholeFile(FILE* f, int cmd, short type)
{
  struct flock fl;
  memset(&fl, 0, sizeof(fl));
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // A length of zero reaches to the end of the file however far it grows, so bytes appended later
  // are covered too.
  fl.l_len = 0;
  return fcntl(fileno(f), cmd, &fl);
}

class DirCloser {
public:
  explicit DirCloser(DIR* d) : d(d) {}
  ~DirCloser() { closedir(d); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

private:
  DIR* d;
};

// `nested` directories were found by the walk itself: they are opened
// without following a symbolic link, so that an entry swapped for a link
// after it was examined cannot lead the removal out of the tree.
bool rmDirImpl(const char* path, bool recursive, bool nested)
{
  DIR* dir = nullptr;
  // Without recursion dir stays null and only the final rmdir runs, which refuses a directory that
  // still has entries.
  if (recursive) {
    if (nested) {
      int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        // On success the stream owns the descriptor and closedir closes it; only on failure must
        // it be closed here.
        dir = fdopendir(fd);
        if (!dir)
          close(fd);
      }
    } else {
      dir = opendir(path);
    }
  }
  if (dir) {
    // fileRemove below may throw, and the stream has to be closed on that way out as well.
    DirCloser closer(dir);
    while (struct dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
        continue;
      DString child;
      child.appendf("%s/%s", path, entry->d_name);
      struct stat st;
      // An entry that cannot be examined is passed over; if it is still there, the final rmdir
      // fails and reports it. lstat describes a link itself, so a link to a directory is removed
      // like a file and its target is left alone.
      if (lstat(child.get(), &st) != 0)
        continue;
      if (S_ISDIR(st.st_mode))
        rmDirImpl(child.get(), true, true);
      else
        fileRemove(child.get());
    }
  }
  return rmdir(path) == 0;
}

// Resolves the links of a normalised absolute path; `given` is the path as
// the caller gave it, for the error messages.
void resolvePath(String& out, const char* path, const char* given, int depth)
{
  PLAT_ASSERT(path[0] == '/');
  // The depth counts links followed anywhere in the path, not just in one chain: twenty are
  // allowed and the twenty-first raises ELOOP.
  if (depth > maxLinkDepth)
    throw SystemExceptionFmt("realpath(%s)", ELOOP, given);

  // Holds the prefix already resolved: no links, no trailing '/', and empty while still at the
  // root.
  DString walked;
  const char* p = path;
  while (*p) {
    while (*p == '/')
      p++;
    if (!*p)
      break;
    const char* end = strchr(p, '/');
    int len = end ? int(end - p) : strLen(p);
    // The rest of the path after this component, without its '/'.
    const char* rest = end ? end + 1 : nullptr;
    bool last = !rest || !*rest;

    // Remembered before the component is added, because a relative link target starts from the
    // directory that holds the link.
    int walkedLen = walked.length();
    walked.append("/");
    walked.append(p, len);
    struct stat st;
    if (lstat(walked.get(), &st) != 0)
      throw SystemExceptionFmt("realpath(%s)", errno, given);

    if (S_ISLNK(st.st_mode)) {
      char target[linkBufSize];
      ssize_t n = readlink(walked.get(), target, sizeof(target));
      if (n < 0)
        throw SystemExceptionFmt("realpath(%s)", errno, given);
      // A completely filled buffer may hold a truncated target, and would leave no place for the
      // terminator.
      if (n >= linkBufSize)
        throw SystemExceptionFmt("realpath(%s)", EIO, given);
      target[n] = '\0';

      // With "/a" walked, a link "b" to "c" and "d" remaining, next becomes "/a/c/d". The deeper
      // call walks that from the root and fills out, so this walk ends here.
      DString next;
      if (target[0] == '/') {
        next.append(target);
      } else {
        String dir;
        if (walkedLen)
          dir.adopt(strDup(walked.get(), walkedLen));
        else
          dir = "/";
        joinPath(next, dir.get(), target);
      }
      if (!last)
        next.appendf("/%s", rest);
      String normal;
      pathNormalise(normal, next.get());
      resolvePath(out, normal.get(), given, depth + 1);
      return;
    }
    if (!S_ISDIR(st.st_mode) && !last)
      throw SystemExceptionFmt("realpath(%s)", ENOTDIR, given);
    if (!rest)
      break;
    p = rest;
  }
  // Nothing was walked when the path consisted of slashes alone.
  out = walked.length() ? walked.get() : "/";
}

}  // namespace

bool isDir(const char* path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Any failure of stat counts as absence, including a denied directory or a dangling link;
// fileExists throws for errors other than ENOENT.
bool pathExists(const char* path)
{
  struct stat st;
  return stat(path, &st) == 0;
}

bool tryChDir(const char* path)
{
  return chdir(path) == 0;
}

bool tryFileRemove(const char* path)
{
  // remove also deletes an empty directory, not only files.
  return remove(path) == 0;
}

bool tryFileRename(const char* from, const char* to)
{
  return rename(from, to) == 0;
}

bool tryFileSeek(FILE* f, int64_t offset, int whence)
{
  return fseeko(f, offset, whence) == 0;
}

int64_t tryFileTell(FILE* f)
{
  return ftello(f);
}

int tryFileOpenFd(const char* path, int flags, int mode)
{
  int fd = open(path, flags | O_CLOEXEC, mode);
  if (fd < 0)
    return -1;
  if (!trySetInheritable(fd, false, true))
    return -1;
  return fd;
}

FILE* tryFileOpen(const char* path, const char* mode)
{
  // "w+x" ends with O_RDWR, O_CREAT and O_EXCL, and passes "w+" to fdopen. A '+' replaces the
  // access mode but keeps the flags of the first letter.
  int access;
  int flags;
  switch (mode[0]) {
  case 'r':
    access = O_RDONLY;
    flags = 0;
    break;
  case 'w':
    access = O_WRONLY;
    flags = O_CREAT | O_TRUNC;
    break;
  case 'a':
    access = O_WRONLY;
    flags = O_CREAT | O_APPEND;
    break;
  default:
    errno = EINVAL;
    return nullptr;
  }
  // fdopen gets the first letter and any '+', which is all it needs.
  char fdMode[8];
  int fdModeLen = 0;
  fdMode[fdModeLen++] = mode[0];
  for (const char* m = mode + 1; *m; m++) {
    switch (*m) {
    case '+':
      access = O_RDWR;
      // Repeated '+' letters beyond the array are dropped, keeping one byte for the terminator.
      if (fdModeLen < int(sizeof(fdMode)) - 1)
        fdMode[fdModeLen++] = '+';
      break;
    case 'x':
      flags = (flags | O_EXCL) & ~O_TRUNC;
      break;
    case 'e':
    case 'b':
      break;
    default:
      errno = EINVAL;
      return nullptr;
    }
  }
  fdMode[fdModeLen] = '\0';

  int fd = tryFileOpenFd(path, access | flags, 0664);
  if (fd < 0)
    return nullptr;
  FILE* f = fdopen(fd, fdMode);
  if (!f) {
    // close may change errno, which fileOpen reads for its message.
    int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

bool tryRmDir(const char* path, bool recursive)
{
  return rmDirImpl(path, recursive, false);
}

FILE* fileOpen(const char* path, const char* mode)
{
  FILE* f = tryFileOpen(path, mode);
  if (!f)
    throw SystemExceptionFmt("fileOpen(%s)", errno, path);
  return f;
}

int fileOpenFd(const char* path, int flags, int mode)
{
  int fd = tryFileOpenFd(path, flags, mode);
  if (fd < 0)
    throw SystemExceptionFmt("fileOpenFd(%s)", errno, path);
  return fd;
}

void fileRename(const char* from, const char* to)
{
  if (rename(from, to) != 0)
    throw SystemExceptionFmt("fileRename(%s,%s)", errno, from, to);
}

void fileRemove(const char* path)
{
  if (remove(path) != 0)
    throw SystemExceptionFmt("fileRemove(%s)", errno, path);
}

bool fileExists(const char* path)
{
  struct stat st;
  if (stat(path, &st) == 0)
    return true;
  if (errno == ENOENT)
    return false;
  throw SystemExceptionFmt("fileExists(%s)", errno, path);
}

int64_t fileGetSize(const char* path)
{
  struct stat st;
  if (stat(path, &st) != 0)
    throw SystemExceptionFmt("fileGetSize(%s)", errno, path);
  return st.st_size;
}

Time fileGetModTime(const char* path)
{
  struct stat st;
  if (stat(path, &st) != 0)
    throw SystemExceptionFmt("fileGetModTime(%s)", errno, path);
  return timeFromTimeT(st.st_mtime);
}

void chDir(const char* path)
{
  if (chdir(path) != 0)
    throw SystemExceptionFmt("chDir(%s)", errno, path);
}

void rmDir(const char* path, bool recursive)
{
  if (!tryRmDir(path, recursive))
    throw SystemExceptionFmt("rmDir(%s)", errno, path);
}

// True means that this call created the directory; false means that one was there already,
// possibly through a symbolic link. Existing permissions are tightened only when both flags are
// set.
bool mkDir(const char* path, bool makePrivate, bool fixExisting)
{
  if (mkdir(path, makePrivate ? 0700 : 0777) == 0)
    return true;
  // Saved because the stat inside isDir may overwrite it.
  int err = errno;
  if (!isDir(path))
    throw SystemExceptionFmt("mkDir(%s)", err, path);
  if (makePrivate && fixExisting)
    fileMakePrivate(path);
  return false;
}

// These locks belong to the process: they do not exclude its own threads, and closing any
// descriptor of the same file drops them. The write lock needs a stream open for writing.
bool fileLock(FILE* f, bool wait)
{
  int r;
  do {
    r = lockWholeFile(f, wait ? F_SETLKW : F_SETLK, F_WRLCK);
  } while (r != 0 && wait && errno == EINTR);
  if (r == 0)
    return true;
  // POSIX lets a conflicting lock be reported with either value.
  if (errno == EAGAIN || errno == EACCES)
    return false;
  throw SystemException("fileLock", errno);
}

void fileUnlock(FILE* f)
{
  if (lockWholeFile(f, F_SETLK, F_UNLCK) != 0)
    throw SystemException("fileUnlock", errno);
}

void fileSeek(FILE* f, int64_t offset, int whence)
{
  if (fseeko(f, offset, whence) != 0)
    throw SystemException("fileSeek", errno);
}

int64_t fileTell(FILE* f)
{
  int64_t pos = ftello(f);
  if (pos < 0)
    throw SystemException("fileTell", errno);
  return pos;
}

// Works on the descriptor beneath stdio, so it neither flushes buffered output nor moves the
// stream position.
void fileTruncate(FILE* f, int64_t length)
{
  int r;
  do {
    r = ftruncate(fileno(f), length);
  } while (r != 0 && errno == EINTR);
  if (r != 0)
    throw SystemException("fileTruncate()", errno);
}

// Tries 1024 bytes, then 2048 and so on while getcwd reports ERANGE; the buffer that fits is
// handed to out.
void getCwd(String& out)
{
  for (size_t size = 1024;; size *= 2) {
    char* buf = new char[size];
    if (getcwd(buf, size)) {
      out.adopt(buf);
      return;
    }
    int err = errno;
    delete[] buf;
    if (err != ERANGE)
      throw SystemException("getcwd", err);
  }
}

// Needs a seekable stream. The position is put back afterwards, but a throw in between can leave
// it at the end.
int64_t fileLength(FILE* f)
{
  int64_t pos = fileTell(f);
  fileSeek(f, 0, SEEK_END);
  int64_t length = fileTell(f);
  fileSeek(f, pos, SEEK_SET);
  return length;
}

void fileMakePrivate(const char* path)
{
  struct stat st;
  if (stat(path, &st) != 0)
    throw SystemExceptionFmt("fileMakePrivate/stat(%s)", errno, path);
  uid_t euid = geteuid();
  // Ownership comes first, since an unprivileged process may change the mode only of files it
  // owns. The -1 keeps the group.
  if (st.st_uid != euid && chown(path, euid, -1) != 0)
    throw SystemExceptionFmt("fileMakePrivate/chown(%s)", errno, path);
  // Mode 0755 becomes 0700; a file without group or other bits is left untouched.
  if ((st.st_mode & 077) != 0 && chmod(path, st.st_mode & 07700) != 0)
    throw SystemExceptionFmt("fileMakePrivate/chmod(%s)", errno, path);
}

bool fileCopyPerms(const char* src, const char* dst)
{
  struct stat st;
  if (stat(src, &st) != 0) {
    if (errno == ENOENT)
      return false;
    throw SystemExceptionFmt("fileCopyPerms/stat(%s)", errno, src);
  }
  if (chmod(dst, st.st_mode) != 0)
    throw SystemExceptionFmt("fileCopyPerms/chmod(%s)", errno, dst);
  return true;
}

// Recurses only on ENOENT, so the climb stops at the first ancestor that exists. Ancestors get
// false for fixExisting, which leaves the permissions of existing ones alone, and the result
// speaks of the last directory only.
bool mkDirRecursive(const char* path, bool makePrivate, bool fixExisting)
{
  try {
    return mkDir(path, makePrivate, fixExisting);
  } catch (SystemException& e) {
    if (e.error != ENOENT)
      throw;
  }
  String parent;
  pathDirName(parent, path);
  mkDirRecursive(parent.get(), makePrivate, false);
  return mkDir(path, makePrivate, fixExisting);
}

// Created with mode 0700 so that others stay out until owner and mode are set. A parent of 0775
// then gives 0755, or 0700 when private; an existing directory is returned unchanged.
bool mkDirMatchParent(const char* path, bool makePrivate)
{
  if (!mkDir(path, true, false))
    return false;
  String parent;
  pathDirName(parent, path);
  struct stat st;
  if (stat(parent.get(), &st) != 0)
    throw SystemException("mkDirMatchParent/stat", errno);
  if (chown(path, st.st_uid, st.st_gid) != 0)
    throw SystemException("mkDirMatchParent/chown", errno);
  if (chmod(path, st.st_mode & (makePrivate ? 07700 : 07755)) != 0)
    throw SystemException("mkDirMatchParent/chmod", errno);
  return true;
}

// Each component must exist, the last included, because a failing lstat throws. The path as given
// is passed along for the messages.
void realPath(String& out, const char* path)
{
  DString joined;
  if (path[0] == '/') {
    joined.append(path);
  } else {
    String cwd;
    getCwd(cwd);
    joinPath(joined, cwd.get(), path);
  }
  String normal;
  pathNormalise(normal, joined.get());
  resolvePath(out, normal.get(), path, 0);
}

}  // namespace plat
