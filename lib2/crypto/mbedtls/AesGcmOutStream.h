// The writing side of an AES-GCM message stream: the n-th message after
// setKey is sealed with the IV + n (12 bytes, little-endian) and its two
// length bytes as additional data, and carries a 16-byte tag.

#ifndef LIB2_CRYPTO_MBEDTLS_AESGCMOUTSTREAM_H
#define LIB2_CRYPTO_MBEDTLS_AESGCMOUTSTREAM_H

#include <mbedtls/gcm.h>

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/TaggedOutStream.h"

namespace crypto {

class AesGcmOutStream : public TaggedOutStream {
public:
  // maxItemSize 0 means the default. The stream needs setKey (or
  // serializeIn) before its first message.
  explicit AesGcmOutStream(rdr::OutStream* out, int maxItemSize = 0);
  ~AesGcmOutStream() override;

  // A 16- or 32-byte key and the 12-byte IV of the next message; only while
  // no plaintext is pending.
  void setKey(const plat::MBuf<unsigned char>& key, const uint8_t* iv);

  void serializeIn(rdr::InStream* is) override;
  void serializeOut(rdr::OutStream* os) override;

protected:
  bool sealMessage() override;

private:
  uint8_t nonce[12];
  mbedtls_gcm_context gcm;
};

}  // namespace crypto

#endif
