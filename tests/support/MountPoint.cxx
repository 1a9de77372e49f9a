#include "tests/support/MountPoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/support/InChild.h"

namespace testsupport {

namespace {

const char markerPrefix[] = ".rido-test-mount-point.";

std::string parentOf(const std::string& dir)
{
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

}  // namespace

DirectoryLock::DirectoryLock(const std::string& dir)
    : fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
  if (fd < 0)
    throw std::runtime_error("open " + dir + ": " + std::strerror(errno));
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      close(fd);
      throw std::runtime_error("flock " + dir + ": " + std::strerror(err));
    }
  }
}

DirectoryLock::~DirectoryLock()
{
  close(fd);
}

bool removeStaleMarkers(const std::string& dir, const std::string& prefix, bool* removed)
{
  DIR* d = opendir(dir.c_str());
  if (!d)
    return false;
  std::vector<std::string> stale;
  bool live = false;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0)
      continue;
    if (pidAlive(std::atol(e->d_name + prefix.size())))
      live = true;
    else
      stale.push_back(dir + "/" + e->d_name);
  }
  closedir(d);
  for (const std::string& m : stale)
    unlink(m.c_str());
  if (removed)
    *removed = !stale.empty();
  return live;
}

std::string makeMarker(const std::string& dir, const std::string& prefix)
{
  // One process may hold the same path more than once.
  static std::atomic<unsigned> count{0};
  std::string path =
      dir + "/" + prefix + std::to_string(getpid()) + "." + std::to_string(++count);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return "";
  close(fd);
  return path;
}

MountPoint::MountPoint(const char* path) : dir(path)
{
  DirectoryLock lock(parentOf(dir));
  bool stale = false;
  bool used = removeStaleMarkers(dir, markerPrefix, &stale);
  // A killed test's directory goes with its markers; this fails, as it
  // should, while anything else is in it.
  if (stale && !used)
    rmdir(dir.c_str());
  if (mkdir(dir.c_str(), 0755) != 0) {
    if (errno != EEXIST)
      throw std::runtime_error("mkdir " + dir + ": " + std::strerror(errno));
    // The machine's own directory: nothing of it is ours to mark or remove.
    if (!used)
      return;
  }
  marker = makeMarker(dir, markerPrefix);
  if (marker.empty()) {
    int err = errno;
    if (!used)
      rmdir(dir.c_str());
    throw std::runtime_error("cannot mark " + dir + ": " + std::strerror(err));
  }
}

MountPoint::~MountPoint()
{
  if (marker.empty())
    return;
  try {
    DirectoryLock lock(parentOf(dir));
    unlink(marker.c_str());
    // Fails while another user's marker is in it.
    rmdir(dir.c_str());
  } catch (std::exception&) {
    // Without the lock the marker alone goes; the directory is left to the
    // next user, which removes it once no marker is left.
    unlink(marker.c_str());
  }
}

}  // namespace testsupport
