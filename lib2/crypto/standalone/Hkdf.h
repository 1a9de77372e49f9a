// HKDF (RFC 5869) over HMAC-SHA.

#ifndef LIB2_CRYPTO_STANDALONE_HKDF_H
#define LIB2_CRYPTO_STANDALONE_HKDF_H

#include "lib1/plat/MBuf.h"

namespace crypto {

// Extract with salt as the HMAC key (an empty salt is an empty key), then
// expand with info to outLen bytes, returned in a wiping buffer. An outLen
// beyond 255 hash blocks, the most a one-byte counter can number, or below
// zero throws plat::Exception.
plat::MBuf<unsigned char> hkdf(int digestBits, int outLen, int saltLen, const char* salt,
                               int ikmLen, const char* ikm, int infoLen, const char* info);

}  // namespace crypto

#endif
