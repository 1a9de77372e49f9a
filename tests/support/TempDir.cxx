#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/support/Files.h"

namespace testsupport {

TempDir::TempDir(const char* prefix)
{
  std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()))
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path = buf.data();
}

TempDir::~TempDir()
{
  removeTree(path);
}

}  // namespace testsupport
