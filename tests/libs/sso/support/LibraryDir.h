// Library files and links in a directory that the GSSAPI binding accepts as
// a home for a library (see testsupport::TempDir::rootOnlyParent).

#ifndef TESTS_LIBS_SSO_SUPPORT_LIBRARYFILES_H
#define TESTS_LIBS_SSO_SUPPORT_LIBRARYFILES_H

#include <sys/types.h>

#include <string>

#include "tests/support/TempDir.h"

namespace ssotest {

// A directory for library files: owned by root, mode 0755, under a parent
// that only root can change.
class LibraryDir : public testsupport::TempDir {
public:
  LibraryDir() : TempDir(rootOnlyParent().c_str(), "sso-lib", 0755) {}

  // Copies the file from to name in the directory with the given mode and
  // owner; returns its path ("" when it cannot).
  std::string install(const char* from, const std::string& name, mode_t mode = 0644,
                      uid_t owner = 0);
  // A symbolic link name in the directory that points to target; its path,
  // "" when it cannot be made.
  std::string link(const std::string& target, const std::string& name);
};

}  // namespace ssotest

#endif
