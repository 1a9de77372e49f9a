// The private file-system view of the fuzz targets that reach machine
// places (the print sockets' rendezvous root under /tmp, the failure
// blacklist under /var/run, syslog): a mount namespace of the process's own
// with an empty tmpfs over each of those directories, so that no input can
// touch the machine's.

#ifndef FUZZ_SUPPORT_FUZZSANDBOX_H
#define FUZZ_SUPPORT_FUZZSANDBOX_H

#include <initializer_list>

namespace fuzzsupport {

struct EmptyDir {
  const char* path;
  // The tmpfs's mode, "1777" for a /tmp.
  const char* mode;
};

// A file carried into the sandbox: read before the directories are
// covered, written (mode 0755) afterwards.
struct CarriedFile {
  const char* source;
  const char* dest;
};

// As root a mount namespace of its own, otherwise a user namespace of its
// own as well, in which the process is root; /dev/null over /dev/log when
// that leads anywhere; an empty tmpfs over each directory; then the carried
// files. Aborts where it cannot have them: a campaign never runs against the
// machine's directories. Call it once, before any thread starts. A corpus or
// a build tree under one of the directories is hidden afterwards.
void enterSandbox(std::initializer_list<EmptyDir> emptyDirs,
                  std::initializer_list<CarriedFile> carried = {});

// Loads the library at path now, while the build tree is still visible;
// a later load by the same path finds it loaded. Aborts when it cannot.
void preload(const char* path);

// A function of the library at path (loaded on first use); aborts when
// there is none.
void* symbolAddress(const char* path, const char* name);
template <class F>
F symbolOf(const char* path, const char* name)
{
  return reinterpret_cast<F>(symbolAddress(path, name));
}

}  // namespace fuzzsupport

#endif
