// The only source of cryptographic random bytes: an input stream over one
// process-wide HMAC_DRBG (SP 800-90A, HMAC-SHA-256), seeded once per process
// from the kernel.
//
// A stream holds the generator's recursive lock from its construction to its
// destruction, so all drawing of random bytes in the process is serialised
// and a holder may make a second stream (in a callback) without deadlock.
// Creating a stream always costs one generate step.

#ifndef LIB2_CRYPTO_STANDALONE_RANDOMSTREAM_H
#define LIB2_CRYPTO_STANDALONE_RANDOMSTREAM_H

#include <pthread.h>

#include <cstddef>

#include "lib1/rdr/InStream.h"

namespace crypto {

class RandomStream : public rdr::InStream {
public:
  // Seeds the generator on its first use in the process; a failing seed
  // throws, holds no lock and is tried again by the next construction.
  RandomStream();
  ~RandomStream() override;

  // The stream keeps no position.
  int pos() override { return 0; }
  // Drops the unread rest and supplies a whole new block; an item of more
  // than 16 bytes throws "item size too large".
  bool overrun(int itemSize) override;

  // n bytes, any number, refilling block by block.
  void fill(void* out, size_t n);

private:
  pthread_mutex_t* mutex;
  unsigned char block[16];
};

// The random function handed to every library call that needs one: it reads
// from the RandomStream given as ctx, or from a stream of its own when ctx is
// null. Always reports success (0).
int randomCallback(void* ctx, unsigned char* out, size_t len);

}  // namespace crypto

#endif
