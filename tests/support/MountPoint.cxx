#include "tests/support/MountPoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/support/InChild.h"

namespace testsupport {

namespace {

const char markerPrefix[] = ".rido-test-mount-point.";

// Removes dir when it holds only markers of processes that are gone.
void removeStale(const std::string& dir)
{
  DIR* d = opendir(dir.c_str());
  if (!d)
    return;
  std::vector<std::string> markers;
  bool foreign = false;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
      continue;
    size_t n = sizeof(markerPrefix) - 1;
    if (std::strncmp(e->d_name, markerPrefix, n) == 0 && !pidAlive(std::atol(e->d_name + n)))
      markers.push_back(dir + "/" + e->d_name);
    else
      foreign = true;
  }
  closedir(d);
  if (foreign || markers.empty())
    return;
  for (const std::string& m : markers)
    unlink(m.c_str());
  rmdir(dir.c_str());
}

}  // namespace

MountPoint::MountPoint(const char* path) : dir(path)
{
  removeStale(dir);
  if (mkdir(dir.c_str(), 0755) != 0) {
    if (errno == EEXIST)
      return;
    throw std::runtime_error("mkdir " + dir + ": " + std::strerror(errno));
  }
  marker = dir + "/" + markerPrefix + std::to_string(getpid());
  int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    rmdir(dir.c_str());
    throw std::runtime_error("cannot mark " + dir + ": " + std::strerror(err));
  }
  close(fd);
}

MountPoint::~MountPoint()
{
  if (marker.empty())
    return;
  unlink(marker.c_str());
  rmdir(dir.c_str());
}

}  // namespace testsupport
