/*
 * Adds an HMAC tag to each message as it is sealed. The counter, length bytes and plaintext are
 * hashed in the same order as on the reading side, and the counter steps once per message, which
 * keeps both ends in agreement.
 */
#include "lib2/crypto/HmacShaOutStream.h"

#include <cstring>

#include "lib1/plat/String.h"
#include "lib2/crypto/detail/HmacState.h"
#include "lib2/crypto/detail/StateIo.h"
#include "lib2/crypto/standalone/HmacSha.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/HmacShaOutStream";

}  // namespace

HmacShaOutStream::HmacShaOutStream(rdr::OutStream* out, int digestBits, int maxItemSize)
    : TaggedOutStream(out, digestBits / 8, maxItemSize), counter(),
      hmac(new HmacSha(digestBits, 0, nullptr))
{
}

HmacShaOutStream::~HmacShaOutStream() {}

void HmacShaOutStream::setKey(const plat::MBuf<unsigned char>& key, const uint8_t* counter_)
{
  // Pending plaintext would otherwise be sealed under a key and counter set after it was written.
  PLAT_ASSERT_AT(!plainLen(), thisFile, __LINE__);
  detail::hmacStreamKey(key, counter_, counter, *hmac, thisFile);
}

bool HmacShaOutStream::sealMessage()
{
  hmac->update(16, reinterpret_cast<const char*>(counter));
  detail::incrementLittleEndian(counter, 16);
  // The first two bytes of buf must already hold the final length, because the tag covers them.
  hmac->update(2, reinterpret_cast<const char*>(buf));
  hmac->update(plainLen(), reinterpret_cast<const char*>(buf + 2));
  uint8_t tag[64];
  hmac->final(tag, sizeof(tag));
  // Copies only the digest's own size, 20 of the 64 bytes for 160 bits, and leaves ptr where it
  // is.
  std::memcpy(ptr, tag, static_cast<size_t>(tagLen));
  hmac->reset();
  return true;
}

void HmacShaOutStream::serializeOut(rdr::OutStream* os)
{
  TaggedOutStream::serializeOut(os);
  detail::hmacStateOut(os, counter, *hmac);
}

void HmacShaOutStream::serializeIn(rdr::InStream* is)
{
  uint8_t newCounter[16];
  std::unique_ptr<HmacSha> newHmac;
  readStates(
      is, [&] { newHmac = detail::hmacStateIn(is, hmac->sha.digestBits, newCounter); },
      [&] {
        // Replaced only after the whole state was read, as on the reading side.
        std::memcpy(counter, newCounter, 16);
        hmac.swap(newHmac);
      });
}

}  // namespace crypto
