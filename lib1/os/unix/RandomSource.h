// Random bytes from the kernel, for seeding the cryptographic generator.

#ifndef LIB1_OS_UNIX_RANDOMSOURCE_H
#define LIB1_OS_UNIX_RANDOMSOURCE_H

namespace os {

class RandomSource {
public:
  // Fills n bytes through the getrandom system call; on a kernel without it,
  // from "/dev/urandom", or "/dev/random" where that is missing. A failure of
  // the device fallback throws plat::Exception "Random initialisation
  // failed: %s"; an unexpected failure of getrandom is a fatal assertion.
  static void fill(void* buf, int n);
};

}  // namespace os

#endif
