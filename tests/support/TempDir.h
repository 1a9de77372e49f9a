// A fresh directory for the files of one test.

#ifndef TESTS_SUPPORT_TEMPDIR_H
#define TESTS_SUPPORT_TEMPDIR_H

#include <sys/types.h>

#include <string>

namespace testsupport {

// A new directory "<parent>/<prefix>.XXXXXX", removed with everything in it
// (following no links) by the destructor. A directory that cannot be made
// throws.
class TempDir {
public:
  // Under /tmp, with the mode mkdtemp gives (0700).
  explicit TempDir(const char* prefix = "rido-test");
  // Under parent, with mode (whatever the umask).
  TempDir(const char* parent, const char* prefix, mode_t mode);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }

  // A parent whose every directory up to "/" is owned by root and writable
  // by nobody else, as code that loads a library as root demands of its
  // path: the working directory when it is such a place, else /run.
  static std::string rootOnlyParent();

  std::string path;
};

}  // namespace testsupport

#endif
