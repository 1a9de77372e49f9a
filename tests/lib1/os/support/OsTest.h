// Shared fixtures of the operating-system layer's tests: real temporary
// directories and files, pieces of a test run in forked children (for what
// changes a whole process: identity, environment, mounts), and a private
// view of the file system for a child that must see other system files.

#ifndef TESTS_LIB1_OS_SUPPORT_OSTEST_H
#define TESTS_LIB1_OS_SUPPORT_OSTEST_H

#include <functional>
#include <string>
#include <vector>

namespace ostest {

// A fresh directory under /tmp, removed with everything in it by the
// destructor.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

void writeFile(const std::string& path, const std::string& content, int mode = 0644);
std::string readFile(const std::string& path);
// Everything readable from fd until end of file.
std::string readAll(int fd);
void removeTree(const std::string& path);

// Runs fn in a forked child and returns what it returned; "child failed: ..."
// when the child did not end normally. Exceptions of fn come back as
// "exception: <text>".
std::string inChild(const std::function<std::string()>& fn);

// In a child: gives it its own mount namespace, whose changes nobody else
// sees. False when the system does not allow it.
bool privateMounts();
// In a child with private mounts: an empty tmpfs over `dir`.
bool mountTmpfs(const char* dir);
// In a child with private mounts: `file` shows the content of `replacement`.
bool bindFile(const char* replacement, const char* file);

}  // namespace ostest

#endif
