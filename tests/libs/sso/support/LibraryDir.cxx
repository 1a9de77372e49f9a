#include "tests/libs/sso/support/LibraryDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace ssotest {

std::string LibraryDir::install(const char* from, const std::string& name, mode_t mode,
                                uid_t owner)
{
  // Written aside and renamed into place: a library of that name may be
  // mapped into this process, and rewriting its pages would pull them from
  // under it.
  std::string to = file(name);
  std::string tmp = to + ".new";
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!in || !out)
      return std::string();
  }
  if (chown(tmp.c_str(), owner, 0) != 0 || chmod(tmp.c_str(), mode) != 0 ||
      rename(tmp.c_str(), to.c_str()) != 0)
    return std::string();
  return to;
}

std::string LibraryDir::link(const std::string& target, const std::string& name)
{
  std::string at = file(name);
  unlink(at.c_str());
  if (symlink(target.c_str(), at.c_str()) != 0)
    return std::string();
  return at;
}

}  // namespace ssotest
