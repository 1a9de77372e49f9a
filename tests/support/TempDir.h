// A fresh directory for the files of one test.

#ifndef TESTS_SUPPORT_TEMPDIR_H
#define TESTS_SUPPORT_TEMPDIR_H

#include <string>

namespace testsupport {

// A new directory "/tmp/<prefix>.XXXXXX", removed with everything in it by
// the destructor. A directory that cannot be made throws.
class TempDir {
public:
  explicit TempDir(const char* prefix = "rido-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

}  // namespace testsupport

#endif
