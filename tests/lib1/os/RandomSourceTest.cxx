/*
 * Exercises RandomSource::fill with the kernel's getrandom, then with that call made to fail so
 * that the random devices or an error must take over. Filters and mounts are applied in child
 * processes, which keeps them away from the other tests. Within a child, the devices are set up
 * first, the filter comes next and the fill runs last.
 */
#include "lib1/os/unix/RandomSource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/SyscallFilter.h"

namespace {

// Makes every later getrandom of the calling process fail with err, as on a
// kernel without the call (ENOSYS) or one that refuses it.
bool failGetrandom(int err)
{
  return testsupport::failSystemCall(SYS_getrandom, err);
}

// Fills 64 bytes and reports how the call ended.
std::string fillOnce()
{
  unsigned char buf[64];
  memset(buf, 0, sizeof(buf));
  os::RandomSource::fill(buf, sizeof(buf));
  // Random data leaves on average a quarter of one byte zero in 64, so more than 32 non-zero bytes
  // is practically certain.
  int nonZero = 0;
  for (unsigned char c : buf)
    nonZero += c != 0;
  return nonZero > 32 ? "filled" : "mostly zero";
}

bool makeCharDevice(const char* path, int minor)
{
  // Major 1 with minor 8 is the kernel's random device on Linux.
  return mknod(path, S_IFCHR | 0666, makedev(1, minor)) == 0;
}

TEST(RandomSourceTest, FillsFromTheKernel)
{
  unsigned char a[32], b[32];
  os::RandomSource::fill(a, sizeof(a));
  os::RandomSource::fill(b, sizeof(b));
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
  os::RandomSource::fill(a, 0);
}

TEST(RandomSourceTest, LargeRequestIsCompleted)
{
  // getrandom answers at most 32 MiB - 1 bytes a call: the rest must be
  // asked for again, not taken for a failure.
  const int size = 40 * 1024 * 1024;
  std::vector<unsigned char> buf(size, 0);
  os::RandomSource::fill(buf.data(), size);
  // A single call would leave roughly the last 8 of the 40 MiB zero, making this count 4096.
  // Random bytes give about 4096 / 256 = 16, well below 100.
  int zeroTail = 0;
  for (int i = size - 4096; i < size; i++)
    zeroTail += buf[i] == 0;
  EXPECT_LT(zeroTail, 100);
}

TEST(RandomSourceTest, KernelWithoutGetrandomUsesTheDevices)
{
  EXPECT_EQ(testsupport::inChild([] {
              if (!failGetrandom(ENOSYS))
                return std::string("no seccomp");
              return fillOnce();
            }),
            "filled");

  // Only "/dev/random", then neither, then devices that cannot be read.
  struct Case {
    // The first case shows /dev/random being used when /dev/urandom does not exist. The last three
    // create just /dev/urandom, and their messages show that a failed read, an immediate end of
    // file or an open error other than a missing file is reported, not passed on to /dev/random.
    const char* name;
    const char* expected;
    std::function<bool()> prepare;
  } cases[] = {
      {"only /dev/random", "filled", [] { return makeCharDevice("/dev/random", 8); }},
      {"no device", "exception: Random initialisation failed: /dev/random not supported",
       [] { return true; }},
      {"directory",
       "exception: Random initialisation failed: read(random): Is a directory (21)",
       [] { return mkdir("/dev/urandom", 0755) == 0; }},
      {"empty file", "exception: Random initialisation failed: no bytes from read(random)",
       [] {
         testsupport::writeFile("/dev/urandom", "");
         return true;
       }},
      {"unreadable", "exception: Random initialisation failed: open(/dev/urandom): "
                     "No such device or address (6)",
       [] { return mknod("/dev/urandom", S_IFCHR | 0666, makedev(0, 0)) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result = testsupport::inChild([&c] {
      if (!testsupport::enterPrivateMountNamespace() || !testsupport::mountTmpfs("/dev"))
        return std::string("no private mounts");
      if (!c.prepare())
        return std::string("cannot prepare");
      if (!failGetrandom(ENOSYS))
        return std::string("no seccomp");
      return fillOnce();
    });
    if (result == "no private mounts")
      GTEST_SKIP() << "mount namespaces are not available";
    EXPECT_EQ(result, c.expected);
  }
}

TEST(RandomSourceTest, OtherGetrandomFailureIsFatal)
{
  // Only ENOSYS, 38, permits the device fallback, so EPERM trips the assertion. The pattern
  // contains errno as the C library's macro expands it.
  EXPECT_DEATH(
      {
        if (failGetrandom(EPERM))
          fillOnce();
      },
      "Assertion 'rv == -1 && \\(\\*__errno_location \\(\\)\\) == 38' failed");
}

}  // namespace
