// The hand-over form of an mbedTLS AES encryption key schedule: the number
// of rounds (32-bit big-endian), then the 68 round-key words raw in the
// host's byte order. Writer and reader run on the same machine with the same
// library build.

#ifndef LIB2_CRYPTO_MBEDTLS_AESMBEDTLSSERIALIZE_H
#define LIB2_CRYPTO_MBEDTLS_AESMBEDTLSSERIALIZE_H

#include <mbedtls/aes.h>

#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}

namespace crypto {

// A schedule read from a state, checked, not yet in a context.
struct AesSchedule {
  int rounds;
  uint32_t roundKeys[68];
};

// Requires a keyed context whose round keys lie in its own array.
void aesScheduleOut(rdr::OutStream* os, const mbedtls_aes_context* ctx);
// Refuses a round count other than 10, 12 or 14: the block function reads
// that many round keys from the 68-word array.
void aesScheduleIn(rdr::InStream* is, AesSchedule* schedule);
// Puts the schedule into ctx, whose round-key pointer then designates its
// own array, and makes sure the library has built its tables.
void aesScheduleAdopt(const AesSchedule& schedule, mbedtls_aes_context* ctx);
// The rounds of a key of that many bits, 0 for no AES key size.
int aesRoundsForKeyBits(int keyBits);

}  // namespace crypto

#endif
