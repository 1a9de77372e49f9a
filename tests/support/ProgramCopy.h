// A copy of a built program that any user can run, whatever the permissions
// of the build tree (which may lie in a home directory that others cannot
// enter), for tests that start it as an unprivileged user.

#ifndef TESTS_SUPPORT_PROGRAMCOPY_H
#define TESTS_SUPPORT_PROGRAMCOPY_H

#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

// The program `from` copied as `name` into a fresh directory that everyone
// may enter; both are removed by the destructor. A copy that cannot be made
// throws.
class ProgramCopy {
public:
  ProgramCopy(const char* from, const char* name);

  std::string path;

private:
  TempDir dir;
};

}  // namespace testsupport

#endif
