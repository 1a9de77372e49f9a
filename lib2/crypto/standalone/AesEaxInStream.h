// The reading side of an AES-EAX message stream: every message is decrypted
// and authenticated with a 16-byte tag, its nonce is a 16-byte little-endian
// message counter and its two length bytes are the EAX header.

#ifndef LIB2_CRYPTO_STANDALONE_AESEAXINSTREAM_H
#define LIB2_CRYPTO_STANDALONE_AESEAXINSTREAM_H

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/TaggedInStream.h"

namespace crypto {

struct EaxContext;

class AesEaxInStream : public TaggedInStream {
public:
  // An empty key leaves the stream to be keyed with setKey (or rebuilt with
  // serializeIn). bufSize 0 means the default.
  AesEaxInStream(rdr::InStream* in, const plat::MBuf<unsigned char>& key, int bufSize = 0);
  ~AesEaxInStream() override;

  // A 16- or 32-byte key; the counter (16 bytes, or empty for zero) is the
  // nonce of the next message. Only between messages.
  void setKey(const plat::MBuf<unsigned char>& key, const plat::MBuf<unsigned char>& counter_);

  void serializeIn(rdr::InStream* is) override;
  void serializeOut(rdr::OutStream* os) override;

protected:
  void startMessage(const uint8_t* header, int len) override;
  void decryptData(uint8_t* data, int len) override;
  bool checkTag(const uint8_t* tag) override;

private:
  uint8_t counter[16];
  EaxContext* ctx;
};

// The plaintext of [16-byte tag][ciphertext] made by eaxEncryptMessage (empty
// nonce and header); a 16-byte key.
plat::MBuf<unsigned char> eaxDecryptMessage(const plat::MBuf<unsigned char>& key,
                                            const plat::MBuf<unsigned char>& data);

}  // namespace crypto

#endif
