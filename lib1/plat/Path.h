// Path names as text, without asking the file system. '/' is the only
// separator.

#ifndef LIB1_PLAT_PATH_H
#define LIB1_PLAT_PATH_H

#include "lib1/plat/String.h"

namespace plat {

bool pathIsAbsolute(const char* path);
bool pathIsNotRoot(const char* path);
// The lexical normal form: never empty, no "." or empty components, no
// trailing '/' but for the root, ".." only at the start of a relative path.
void pathNormalise(String& out, const char* path);
void pathDirName(String& out, const char* path);
// The last component; `suffix` (may be null) is cut off when the component is
// longer than it and ends with it.
void pathBaseName(String& out, const char* path, const char* suffix = nullptr);

}  // namespace plat

#endif
