// The generator is compiled here from the library's source, so that the
// seeding below reaches its state; see SeededRandom.h.

#include "lib2/crypto/standalone/RandomStream.cxx"

#include "fuzz/support/SeededRandom.h"

namespace fuzzsupport {

void seedRandom(const unsigned char (&seed)[randomSeedLength])
{
  // The first use instantiates the generator, lock included, from the
  // kernel; its state is then replaced under that lock.
  crypto::RandomStream first;
  std::memset(crypto::generator.V, 0x01, sizeof(crypto::generator.V));
  std::memset(crypto::generator.K, 0x00, sizeof(crypto::generator.K));
  crypto::update(seed, static_cast<int>(randomSeedLength));
  crypto::generator.reseedCounter = 1;
}

}  // namespace fuzzsupport
