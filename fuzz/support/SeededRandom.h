// A random stream that a fuzz target can seed, so that the same input draws
// the same nonces, padding and one-time keys in every run: a stored input
// then takes the paths it took when it was found.
//
// Only the targets that compile SeededRandom.cxx have it. That file builds
// the library's own generator again, with this function beside it, and its
// object replaces the library's in those programs (it defines every symbol
// that the library's object does); the library itself, and every program
// installed from it, has no way to seed the generator.

#ifndef FUZZ_SUPPORT_SEEDEDRANDOM_H
#define FUZZ_SUPPORT_SEEDEDRANDOM_H

#include <cstddef>

namespace fuzzsupport {

// The size of a seed: what the kernel gives the generator.
const size_t randomSeedLength = 32;

// Restarts the process's generator as if the kernel had given it `seed`:
// every later draw follows from these bytes alone.
void seedRandom(const unsigned char (&seed)[randomSeedLength]);

}  // namespace fuzzsupport

#endif
