/*
 * Finds executables and returns their resolved paths. Once setOwnExecutable has recorded the
 * running program, findExecutable tries a name without a leading slash in that program's directory
 * before it falls back to searchPath, which takes a name with a slash as given and looks for other
 * names in PATH. getExecutable and getExecutableDir wrap this for callers that take over the
 * returned string.
 */
#include "lib1/os/unix/Executable.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"
#include "lib1/plat/Path.h"

namespace os {

namespace {

plat::String ownExecutable;

}  // namespace

bool isExecutableFile(const char* path, const struct stat& st)
{
  // Directories can carry execute bits too, hence the regular-file test; access judges by the real
  // user ID, not the effective one.
  return S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

bool isSetuidRootFile(const char* path)
{
  struct stat st;
  // lstat does not follow links, so a symbolic link to a setuid root program gives false.
  if (!path || lstat(path, &st) != 0)
    return false;
  return st.st_uid == 0 && (st.st_mode & S_ISUID) && (st.st_mode & S_IXUSR);
}

plat::String searchPath(const char* name, bool usePath)
{
  if (!name)
    return plat::String();

  plat::String candidate;
  struct stat st;
  if (strchr(name, '/')) {
    if (stat(name, &st) == 0 && isExecutableFile(name, st))
      candidate = name;
  } else if (usePath) {
    const char* path = getenv("PATH");
    plat::String copy(path);
    char* cursor = copy.buf;
    while (char* entry = plat::strSplit(&cursor, ':')) {
      if (entry[0] == '~')
        throw plat::Exception("PATH contains invalid '~' character");
      // An empty entry gives "/name": the current directory is never
      // searched implicitly.
      plat::DString tried("%s/%s", entry, name);
      if (stat(tried.get(), &st) != 0)
        continue;
      if (isExecutableFile(tried.get(), st))
        candidate = tried.get();
      // The first existing entry ends the search even when it is not executable: with PATH
      // "/a:/b", a plain file /a/x hides /b/x and the result is null.
      break;
    }
  }
  if (candidate.isNull())
    return candidate;
  plat::String real;
  plat::realPath(real, candidate.get());
  return real;
}

plat::String findExecutable(const char* name, bool usePath)
{
  if (name && name[0] != '/' && ownExecutable.get()) {
    plat::String dir;
    plat::pathDirName(dir, ownExecutable.get());
    // This path contains a slash, so searchPath tests it alone; PATH is left to the call at the
    // end.
    plat::DString beside("%s/%s", dir.get(), name);
    plat::String found = searchPath(beside.get(), usePath);
    if (found.get())
      return found;
  }
  return searchPath(name, usePath);
}

void setOwnExecutable(const char* argv0)
{
  ownExecutable = searchPath(argv0, true);
}

void getExecutable(char** out, const char* name, bool throwIfMissing, bool usePath)
{
  // Without a name the recorded path of the running program is used, which is null until
  // setOwnExecutable has found it.
  plat::String found = name ? findExecutable(name, usePath) : plat::String(ownExecutable);
  if (found.isNull() && throwIfMissing) {
    plat::SystemException e(nullptr, ENOENT);
    // The message is the sentence alone: no call failed, so no system text
    // follows it.
    e.text[0] = 0;
    plat::strAppendf(e.text, sizeof(e.text), "%s does not exist or is not executable",
                     name ? name : "The running program");
    throw e;
  }
  *out = found.release();
}

void getExecutableDir(char** out, const char* name, bool throwIfMissing, bool usePath)
{
  char* exe = nullptr;
  getExecutable(&exe, name, throwIfMissing, usePath);
  plat::String owned;
  // Taking ownership here frees the full path on return; only the directory goes to the caller.
  owned.adopt(exe);
  if (owned.isNull()) {
    *out = nullptr;
    return;
  }
  plat::String dir;
  plat::pathDirName(dir, owned.get());
  *out = dir.release();
}

}  // namespace os
