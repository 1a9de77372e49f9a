/*
 * Picks a base directory, makes a uniquely named directory in it and fills that with library
 * copies and links. The constructor reports failure only by leaving path empty, and the destructor
 * then removes nothing.
 */
#include "tests/libs/sso/support/ScratchDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "lib1/plat/File.h"

namespace ssotest {

namespace {

// Checks dir and then each parent: for "/a/b" that is "/a/b", "/a" and "/". dir must be absolute,
// as the walk succeeds only at the root. lstat makes a symbolic link fail the directory test.
bool safeChain(std::string dir)
{
  for (;;) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & 022))
      return false;
    if (dir == "/")
      return true;
    size_t slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
}

}  // namespace

ScratchDir::ScratchDir()
{
  char cwd[PATH_MAX];
  std::string base = "/run";
  char* real = getcwd(cwd, sizeof(cwd)) ? realpath(cwd, nullptr) : nullptr;
  if (real && safeChain(real))
    base = real;
  std::free(real);
  std::string tmpl = base + "/sso-lib-XXXXXX";
  // mkdtemp creates the directory with mode 0700; other users need to reach the libraries too.
  if (mkdtemp(&tmpl[0]) && chmod(tmpl.c_str(), 0755) == 0)
    path = tmpl;
}

ScratchDir::~ScratchDir()
{
  if (!path.empty())
    plat::tryRmDir(path.c_str(), true);
}

std::string ScratchDir::install(const char* from, const std::string& name, mode_t mode,
                                uid_t owner)
{
  // Written aside and renamed into place: a library of that name may be
  // mapped into this process, and rewriting its pages would pull them from
  // under it.
  std::string to = path + "/" + name;
  std::string tmp = to + ".new";
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  }
  // The mode comes after the owner, since chown may clear set-ID bits.
  if (chown(tmp.c_str(), owner, 0) != 0 || chmod(tmp.c_str(), mode) != 0 ||
      rename(tmp.c_str(), to.c_str()) != 0)
    return std::string();
  return to;
}

std::string ScratchDir::link(const std::string& target, const std::string& name)
{
  std::string at = path + "/" + name;
  // symlink does not replace an existing name.
  unlink(at.c_str());
  if (symlink(target.c_str(), at.c_str()) != 0)
    return std::string();
  return at;
}

}  // namespace ssotest
