// The reading side of an AES-GCM message stream: each message is decrypted
// and authenticated with a 16-byte tag, its 12-byte IV is a little-endian
// message counter and its two length bytes are the additional data.
//
// Ciphertext collects in the separate buffer and is decrypted in whole
// 16-byte blocks as it arrives (the library takes a partial block only as
// the last piece of a message).

#ifndef LIB2_CRYPTO_MBEDTLS_AESGCMINSTREAM_H
#define LIB2_CRYPTO_MBEDTLS_AESGCMINSTREAM_H

#include <mbedtls/gcm.h>

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/TaggedInStream.h"

namespace crypto {

class AesGcmInStream : public TaggedInStream {
public:
  // bufSize 0 means the default. The stream needs setKey (or serializeIn)
  // before its first message.
  explicit AesGcmInStream(rdr::InStream* in, int bufSize = 0);
  ~AesGcmInStream() override;

  // A 16- or 32-byte key and the 12-byte IV of the next message; only
  // between messages.
  void setKey(const plat::MBuf<unsigned char>& key, const uint8_t* iv);

  void serializeIn(rdr::InStream* is) override;
  void serializeOut(rdr::OutStream* os) override;

protected:
  void startMessage(const uint8_t* header, int len) override;
  void decryptData(uint8_t* data, int len) override;
  bool checkTag(const uint8_t* tag) override;

private:
  uint8_t nonce[12];
  mbedtls_gcm_context gcm;
};

}  // namespace crypto

#endif
