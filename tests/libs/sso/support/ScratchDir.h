// A private directory that the GSSAPI binding accepts as a home for a
// library: it and every directory above it are owned by root and writable by
// no one else. Removed with its contents when the object goes.

#ifndef TESTS_LIBS_SSO_SUPPORT_SCRATCHDIR_H
#define TESTS_LIBS_SSO_SUPPORT_SCRATCHDIR_H

#include <sys/types.h>

#include <string>

namespace ssotest {

class ScratchDir {
public:
  // Under the working directory when its path is safe, else under /run.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Copies the file from to name in the directory with the given mode and
  // owner; returns its path.
  std::string install(const char* from, const std::string& name, mode_t mode = 0644,
                      uid_t owner = 0);
  // A symbolic link name in the directory that points to target.
  std::string link(const std::string& target, const std::string& name);

  std::string path;
};

}  // namespace ssotest

#endif
