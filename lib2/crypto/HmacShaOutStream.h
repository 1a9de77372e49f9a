// The writing side of an HMAC-SHA message stream: each message is sent in
// clear with HMAC(key, 16-byte little-endian message counter || the two
// length bytes || data) as its tag.

#ifndef LIB2_CRYPTO_HMACSHAOUTSTREAM_H
#define LIB2_CRYPTO_HMACSHAOUTSTREAM_H

#include <memory>

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/TaggedOutStream.h"

namespace crypto {

class HmacSha;

class HmacShaOutStream : public TaggedOutStream {
public:
  // digestBits 160, 224, 256, 384 or 512; maxItemSize 0 means the default.
  // The stream needs setKey (or serializeIn) before its first message.
  HmacShaOutStream(rdr::OutStream* out, int digestBits, int maxItemSize = 0);
  ~HmacShaOutStream() override;

  // A key of exactly the hash's block size and the 16-byte counter of the
  // next message; only while no plaintext is pending.
  void setKey(const plat::MBuf<unsigned char>& key, const uint8_t* counter_);

  void serializeIn(rdr::InStream* is) override;
  void serializeOut(rdr::OutStream* os) override;

protected:
  bool sealMessage() override;

private:
  uint8_t counter[16];
  std::unique_ptr<HmacSha> hmac;
};

}  // namespace crypto

#endif
