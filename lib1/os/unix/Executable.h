// Finding programs: beside the running program's own executable or along
// PATH, and the real path of the running program itself.

#ifndef LIB1_OS_UNIX_EXECUTABLE_H
#define LIB1_OS_UNIX_EXECUTABLE_H

#include <sys/stat.h>

#include "lib1/plat/String.h"

namespace os {

// `st` describes a regular file that the real user and group may execute.
bool isExecutableFile(const char* path, const struct stat& st);
// The entry itself (a symbolic link is not followed) belongs to root and has
// the set-user-ID and owner-execute bits.
bool isSetuidRootFile(const char* path);

// The real path of an executable `name`: a name with '/' is tested as it
// stands; a bare name is looked for along PATH when usePath is set, where the
// first entry that exists decides and an entry beginning with '~' is an
// error. Null when nothing executable is found.
plat::String searchPath(const char* name, bool usePath);
// A relative name is first looked for beside the own executable, then as
// searchPath does.
plat::String findExecutable(const char* name, bool usePath);

// Remembers searchPath(argv0, true) as the running program's own path.
void setOwnExecutable(const char* argv0);
// *out (freed with delete[]) = the own executable when name is null, else
// findExecutable(name, usePath); when nothing is found and throwIfMissing,
// throws plat::SystemException (ENOENT) "%s does not exist or is not
// executable".
void getExecutable(char** out, const char* name, bool throwIfMissing, bool usePath);
// The directory of what getExecutable finds, or null.
void getExecutableDir(char** out, const char* name, bool throwIfMissing, bool usePath);

}  // namespace os

#endif
