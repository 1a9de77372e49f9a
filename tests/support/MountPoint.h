// Machine paths that tests mount over in private mount namespaces (see
// PrivateMounts.h), where the machine may not have them, shared by the tests
// of this run and of another run beside it.

#ifndef TESTS_SUPPORT_MOUNTPOINT_H
#define TESTS_SUPPORT_MOUNTPOINT_H

#include <string>

namespace testsupport {

// Where the machine has the directory itself, nothing is changed. Where it is
// missing, it is made (mode 0755). Every user of a directory that a test made
// leaves a marker of its own in it and removes only that marker; the
// directory goes with the last marker. Removing it earlier would detach the
// mounts that other users' namespaces hold on it. Markers of processes that
// are gone (a killed test) are removed by the next user, and the directory
// with them when nothing else is left in it. The users' steps hold a lock on
// the parent directory, so that none removes the directory between another's
// finding it and marking it. A directory that cannot be made or marked
// throws.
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

// An exclusive lock (flock) on a directory for the length of one step of a
// user of a shared path in it. Throws when the directory cannot be locked.
class DirectoryLock {
public:
  explicit DirectoryLock(const std::string& dir);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
  int fd;
};

// The markers of the users of a shared path: empty files in dir named
// prefix, the user's process ID, "." and a count. Call both under the
// DirectoryLock of dir.
//
// Removes the markers of processes that are gone (*removed tells whether
// there were any); true when a marker of a live process is left.
bool removeStaleMarkers(const std::string& dir, const std::string& prefix,
                        bool* removed = nullptr);
// A new marker of this process; its path, or "" (with errno) when it cannot
// be made.
std::string makeMarker(const std::string& dir, const std::string& prefix);

}  // namespace testsupport

#endif
