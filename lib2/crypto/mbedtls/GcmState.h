// The hand-over form of an mbedTLS GCM context with its 12-byte message
// counter, shared by both stream directions. The library's fields travel in
// its own order and, where they have no portable form (the hash-key tables,
// the key schedule), raw in the host's byte order: writer and reader run on
// the same machine with the same library build.

#ifndef LIB2_CRYPTO_MBEDTLS_GCMSTATE_H
#define LIB2_CRYPTO_MBEDTLS_GCMSTATE_H

#include <mbedtls/gcm.h>

#include <cstdint>

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/mbedtls/aesMbedTlsSerialize.h"

namespace rdr {
class InStream;
class OutStream;
}

namespace crypto {

// Keys a stream: a 16- or 32-byte AES key, and the 12-byte IV of its next
// message. The assertion names the stream's file.
void gcmStreamKey(const plat::MBuf<unsigned char>& key, const uint8_t* iv, uint8_t* nonce,
                  mbedtls_gcm_context* gcm, const char* file);

void gcmStateOut(rdr::OutStream* os, const uint8_t* nonce, const mbedtls_gcm_context* gcm);

// A state read and checked, not yet in a context.
struct GcmPendingState {
  uint8_t nonce[12];
  int keyBits;
  int operation;
  uint8_t unprocessed[16];
  size_t unprocessedLen;
  uint8_t iv[16];
  size_t ivSize;
  bool hasSchedule;
  AesSchedule schedule;
  const mbedtls_cipher_info_t* info;
  uint64_t hl[16];
  uint64_t hh[16];
  uint64_t len;
  uint64_t addLen;
  uint8_t baseEctr[16];
  uint8_t y[16];
  uint8_t buf[16];
  int mode;
};

// Refuses values the library would misuse: an operation or GCM mode it does
// not know, partial-block and IV lengths beyond one block, a key schedule
// whose rounds do not match the key size, a block cipher without its
// description (or the reverse), and any cipher but AES in ECB mode.
void gcmStateIn(rdr::InStream* is, GcmPendingState* pending);
// Replaces the whole context (releasing its old key) by the state.
void gcmStateAdopt(const GcmPendingState& pending, uint8_t* nonce, mbedtls_gcm_context* gcm);

}  // namespace crypto

#endif
