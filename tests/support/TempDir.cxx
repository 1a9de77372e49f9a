/*
 * Creates a uniquely named directory for each TempDir and removes its tree on destruction, and
 * separately picks a parent for directories that only root may change.
 */
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/support/Files.h"

namespace testsupport {

namespace {

std::string makeDir(const std::string& pattern)
{
  // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()))
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  return buf.data();
}

// Walks up from an absolute path without a trailing slash: /a/b is checked, then /a, then /. lstat
// makes a symbolic link fail, and 022 covers the write bits of group and others.
bool rootOnlyChain(std::string dir)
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

TempDir::TempDir(const char* prefix) : path(makeDir(std::string("/tmp/") + prefix + ".XXXXXX"))
{
}

TempDir::TempDir(const char* parent, const char* prefix, mode_t mode)
    : path(makeDir(std::string(parent) + "/" + prefix + ".XXXXXX"))
{
  if (chmod(path.c_str(), mode) != 0) {
    // The destructor does not run when a constructor throws, so the directory is removed here;
    // errno is saved because the removal may change it.
    int err = errno;
    removeTree(path);
    throw std::runtime_error("chmod " + path + ": " + std::strerror(err));
  }
}

TempDir::~TempDir()
{
  removeTree(path);
}

std::string TempDir::rootOnlyParent()
{
  char cwd[PATH_MAX];
  std::string parent = "/run";
  char* real = getcwd(cwd, sizeof(cwd)) ? realpath(cwd, nullptr) : nullptr;
  if (real && rootOnlyChain(real))
    parent = real;
  std::free(real);
  return parent;
}

}  // namespace testsupport
