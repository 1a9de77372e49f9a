// The writing side of an AES-EAX message stream: the n-th message after
// setKey is encrypted with the nonce counter_ + n (16 bytes, little-endian)
// and the two length bytes as header, and carries a 16-byte tag.

#ifndef LIB2_CRYPTO_STANDALONE_AESEAXOUTSTREAM_H
#define LIB2_CRYPTO_STANDALONE_AESEAXOUTSTREAM_H

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/TaggedOutStream.h"

namespace crypto {

struct EaxContext;

class AesEaxOutStream : public TaggedOutStream {
public:
  // An empty key leaves the stream to be keyed with setKey (or rebuilt with
  // serializeIn). maxItemSize 0 means the default.
  AesEaxOutStream(rdr::OutStream* out, const plat::MBuf<unsigned char>& key,
                  int maxItemSize = 0);
  ~AesEaxOutStream() override;

  // A 16- or 32-byte key and the counter of the next message (16 bytes, or
  // empty for zero). Only while no plaintext is pending.
  void setKey(const plat::MBuf<unsigned char>& key, const plat::MBuf<unsigned char>& counter_);

  void serializeIn(rdr::InStream* is) override;
  void serializeOut(rdr::OutStream* os) override;

protected:
  bool sealMessage() override;

private:
  uint8_t counter[16];
  EaxContext* ctx;
};

// [16-byte tag][ciphertext] of the plaintext under a 16-byte key, with an
// empty nonce and header.
plat::MBuf<unsigned char> eaxEncryptMessage(const plat::MBuf<unsigned char>& key,
                                            const plat::MBuf<unsigned char>& plaintext);

}  // namespace crypto

#endif
