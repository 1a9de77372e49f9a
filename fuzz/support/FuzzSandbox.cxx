/*
 * Moves the process into a mount namespace of its own, covers the given directories with empty
 * tmpfs mounts, and looks up library functions for the targets. Carried files are held in memory
 * across the mounts, since a mount may hide their sources. A step that fails prints what it was
 * working on and aborts.
 */
#include "fuzz/support/FuzzSandbox.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/PrivateMounts.h"

namespace fuzzsupport {

namespace {

bool writeText(const char* path, const std::string& text)
{
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // The text must go out in one write, as the kernel accepts an ID map only once; a short count is
  // a failure.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Root of a user namespace of its own, mapped to the caller's IDs.
bool enterUserNamespace()
{
  // Read before unshare, since afterwards the IDs are unmapped and no longer read as the caller's.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  // Without privileges gid_map can be written only after setgroups is denied, so this order is
  // fixed. For user 1000 the map is "0 1000 1": one ID, 0 inside and 1000 outside.
  return unshare(CLONE_NEWUSER) == 0 && writeText("/proc/self/setgroups", "deny") &&
         writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

[[noreturn]] void fail(const char* what)
{
  std::fprintf(stderr, "fuzz sandbox: %s\n", what);
  std::abort();
}

}  // namespace

void enterSandbox(std::initializer_list<EmptyDir> emptyDirs,
                  std::initializer_list<CarriedFile> carried)
{
  std::vector<std::string> contents;
  for (const CarriedFile& f : carried) {
    std::ifstream in(f.source, std::ios::binary);
    if (!in)
      fail(f.source);
    contents.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  if (geteuid() != 0 && !enterUserNamespace())
    fail("no user namespace");
  if (!testsupport::enterPrivateMountNamespace())
    fail("no private mount namespace");
  // Before the directories: the socket may lie in one of them (/run), and
  // a link that then leads nowhere drops the messages as well.
  struct stat st;
  if (stat("/dev/log", &st) == 0 && !testsupport::bindFile("/dev/null", "/dev/log"))
    fail("/dev/log");
  for (const EmptyDir& dir : emptyDirs) {
    if (!testsupport::mountTmpfs(dir.path, dir.mode, MS_NOSUID | MS_NODEV))
      fail(dir.path);
  }
  size_t i = 0;
  for (const CarriedFile& f : carried) {
    const std::string& bytes = contents[i++];
    // O_EXCL makes a destination that already exists an error. contents has the order of carried,
    // so i pairs each file with its bytes.
    int fd = open(f.dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      fail(f.dest);
    close(fd);
  }
}

void preload(const char* path)
{
  // The handle is not closed, which keeps the library loaded.
  if (!dlopen(path, RTLD_LAZY))
    fail(dlerror());
}

void* symbolAddress(const char* path, const char* name)
{
  void* lib = dlopen(path, RTLD_LAZY);
  void* fn = lib ? dlsym(lib, name) : nullptr;
  if (!fn)
    fail(name);
  return fn;
}

}  // namespace fuzzsupport
