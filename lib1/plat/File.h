// File, directory and permission utilities.
//
// The "try" forms and the questions report failure by their result and leave
// errno as the failing call set it; the other forms throw
// plat::SystemException whose context names the operation and its path.
// Every descriptor and stream opened here is close-on-exec.

#ifndef LIB1_PLAT_FILE_H
#define LIB1_PLAT_FILE_H

#include <cstdint>
#include <cstdio>

#include "lib1/plat/String.h"
#include "lib1/plat/Time.h"

namespace plat {

bool isDir(const char* path);
bool pathExists(const char* path);
bool tryChDir(const char* path);
bool tryFileRemove(const char* path);
bool tryFileRename(const char* from, const char* to);
bool tryFileSeek(FILE* f, int64_t offset, int whence);
int64_t tryFileTell(FILE* f);
// open(2) with O_CLOEXEC added; -1 on failure.
int tryFileOpenFd(const char* path, int flags, int mode);
// An fopen-style open: the mode's first letter is 'r', 'w' or 'a', followed
// by any of '+', 'x', 'e' and 'b'. New files get mode 0664 less the umask.
FILE* tryFileOpen(const char* path, const char* mode);
// Removes a directory, with `recursive` its contents first. Symbolic links
// inside are removed, never followed.
bool tryRmDir(const char* path, bool recursive);

FILE* fileOpen(const char* path, const char* mode);
int fileOpenFd(const char* path, int flags, int mode);
void fileRename(const char* from, const char* to);
void fileRemove(const char* path);
// False for a missing entry; other failures throw.
bool fileExists(const char* path);
int64_t fileGetSize(const char* path);
Time fileGetModTime(const char* path);
void chDir(const char* path);
void rmDir(const char* path, bool recursive);
// Creates the directory (mode 0700 when `makePrivate`, else 0777, less the
// umask): true. An existing directory answers false and, with both flags,
// is made private.
bool mkDir(const char* path, bool makePrivate, bool fixExisting);
// A write lock on the whole file. Without `wait` a lock held by another
// process answers false.
bool fileLock(FILE* f, bool wait);
void fileUnlock(FILE* f);
void fileSeek(FILE* f, int64_t offset, int whence);
int64_t fileTell(FILE* f);
void fileTruncate(FILE* f, int64_t length);
void getCwd(String& out);
int64_t fileLength(FILE* f);

// Gives the entry to the effective user and clears its group and other
// permission bits.
void fileMakePrivate(const char* path);
// Gives `dst` the mode of `src`; false when `src` does not exist.
bool fileCopyPerms(const char* src, const char* dst);
// mkDir, creating missing parents first (never fixing existing ones).
bool mkDirRecursive(const char* path, bool makePrivate, bool fixExisting);
// Creates a directory that takes owner, group and mode (less group and
// other bits when `makePrivate`, less their write bits otherwise) from its
// parent; false, changing nothing, when it exists.
bool mkDirMatchParent(const char* path, bool makePrivate);
// The absolute path with every symbolic link resolved.
void realPath(String& out, const char* path);

}  // namespace plat

#endif
