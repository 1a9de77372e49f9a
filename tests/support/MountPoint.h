// A machine directory that a test mounts over in a private mount namespace
// (see PrivateMounts.h), where the machine may not have it.

#ifndef TESTS_SUPPORT_MOUNTPOINT_H
#define TESTS_SUPPORT_MOUNTPOINT_H

#include <string>

namespace testsupport {

// Where the directory exists, nothing is changed. Where it is missing, it is
// made (mode 0755) with nothing in it but a marker named after this process,
// and removed with the marker by the destructor; one that a killed test left
// behind (its marker names a process that is gone, and it holds nothing
// else) is removed by the next test that needs the directory. A directory
// that cannot be made throws.
class MountPoint {
public:
  explicit MountPoint(const char* dir);
  ~MountPoint();
  MountPoint(const MountPoint&) = delete;
  MountPoint& operator=(const MountPoint&) = delete;

  std::string dir;

private:
  std::string marker;
};

}  // namespace testsupport

#endif
