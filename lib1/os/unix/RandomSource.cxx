#include "lib1/os/unix/RandomSource.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"

namespace os {

namespace {

// The device fallback for kernels without getrandom; every failure throws.
void fillFromDevice(unsigned char* out, int n)
{
  const char* path = "/dev/urandom";
  int fd = plat::tryFileOpenFd(path, O_RDONLY | O_NOCTTY, 0);
  if (fd < 0 && errno == ENOENT) {
    path = "/dev/random";
    fd = plat::tryFileOpenFd(path, O_RDONLY | O_NOCTTY, 0);
    if (fd < 0 && errno == ENOENT)
      throw plat::Exception("/dev/random not supported");
  }
  if (fd < 0)
    throw plat::SystemExceptionFmt("open(%s)", errno, path);

  try {
    int got = 0;
    while (got < n) {
      ssize_t rv = read(fd, out + got, n - got);
      if (rv < 0 && errno == EINTR)
        continue;
      if (rv < 0)
        throw plat::SystemException("read(random)", errno);
      if (rv == 0)
        throw plat::Exception("no bytes from read(random)");
      got += (int)rv;
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
}

}  // namespace

void RandomSource::fill(void* buf, int n)
{
  unsigned char* out = static_cast<unsigned char*>(buf);
  int got = 0;
  // A large request, or a signal during a long one, can be answered in
  // part; the rest is asked for again until every byte has arrived.
  while (got < n) {
    long rv = syscall(SYS_getrandom, out + got, (size_t)(n - got), 0);
    if (rv > 0) {
      got += (int)rv;
      continue;
    }
    if (rv < 0 && errno == EINTR)
      continue;
    // Only a kernel that lacks the call (ENOSYS) sends us to the devices.
    PLAT_ASSERT(rv == -1 && (*__errno_location ()) == 38);
    try {
      fillFromDevice(out + got, n - got);
    } catch (plat::Exception& e) {
      throw plat::Exception(1, "Random initialisation failed: %s", e.text);
    }
    return;
  }
}

}  // namespace os
