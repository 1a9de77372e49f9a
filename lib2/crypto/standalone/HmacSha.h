// HMAC (RFC 2104) over the SHA family.
//
// Like the hash, its running state can be written out and rebuilt in another
// process; the pads in that form carry the key, so the form is as secret as
// the key.

#ifndef LIB2_CRYPTO_STANDALONE_HMACSHA_H
#define LIB2_CRYPTO_STANDALONE_HMACSHA_H

#include "lib2/crypto/mbedtls/Sha.h"

namespace crypto {

class HmacSha {
public:
  // With a null key the object needs setKey (or serializeIn) before use.
  HmacSha(int digestBits, int keyLen, const char* key);
  ~HmacSha();
  HmacSha(const HmacSha&) = delete;
  HmacSha& operator=(const HmacSha&) = delete;

  // Ends with reset().
  void setKey(int keyLen, const char* key);
  // Starts the next message under the same key.
  void reset();
  void update(int len, const char* data) { sha.update(len, data); }
  // Writes the digestBits/8-byte MAC; reset() before the next message.
  void final(void* out, int bufSize);

  // The hash state, then both 128-byte pads.
  void serializeOut(rdr::OutStream* out) const;
  void serializeIn(rdr::InStream* in);

  Sha sha;
  // Both always 128 bytes; only the first blockSize() are hashed.
  unsigned char ipad[128];
  unsigned char opad[128];

private:
  int blockSize() const { return sha.digestBits <= 256 ? 64 : 128; }
};

}  // namespace crypto

#endif
