// The reading side of an HMAC-SHA message stream: the data travels in clear
// and each message carries HMAC(key, 16-byte little-endian message counter ||
// the two length bytes || data), all digest bits of it. The data becomes
// readable only after its tag has been verified.

#ifndef LIB2_CRYPTO_HMACSHAINSTREAM_H
#define LIB2_CRYPTO_HMACSHAINSTREAM_H

#include <memory>

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/TaggedInStream.h"

namespace crypto {

class HmacSha;

class HmacShaInStream : public TaggedInStream {
public:
  // digestBits 160, 224, 256, 384 or 512; bufSize 0 means the default. The
  // stream needs setKey (or serializeIn) before its first message.
  HmacShaInStream(rdr::InStream* in, int digestBits, int bufSize = 0);
  ~HmacShaInStream() override;

  // A key of exactly the hash's block size (64 bytes up to SHA-256, 128
  // above) and the 16-byte counter of the next message; only between
  // messages.
  void setKey(const plat::MBuf<unsigned char>& key, const uint8_t* counter_);

  void serializeIn(rdr::InStream* is) override;
  void serializeOut(rdr::OutStream* os) override;

protected:
  void startMessage(const uint8_t* header, int len) override;
  void decryptData(uint8_t* data, int len) override;
  bool checkTag(const uint8_t* tag) override;

private:
  uint8_t counter[16];
  std::unique_ptr<HmacSha> hmac;
};

}  // namespace crypto

#endif
