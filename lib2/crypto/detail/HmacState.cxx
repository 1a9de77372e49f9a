/*
 * Sets up, writes and rebuilds the keyed part of an HMAC stream: a 16-byte counter followed by the
 * state of its HmacSha object. When rebuilding, the whole form is first copied into memory, so its
 * variant flag can be checked before an HmacSha parses it.
 */
#include "lib2/crypto/detail/HmacState.h"

#include <cstring>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/detail/Assert.h"
#include "lib2/crypto/detail/StateIo.h"
#include "lib2/crypto/standalone/HmacSha.h"

namespace crypto {
namespace detail {

namespace {

// Bytes of the hash state form: length counters, chaining words and the
// block buffer, then (SHA-2) the variant flag as its last byte.
int hashFormLen(int digestBits)
{
  // SHA-1 gives 92 bytes, the 224 and 256 digests 105, everything else 209.
  switch (digestBits) {
  case 160:
    return 8 + 20 + 64;
  case 224:
  case 256:
    return 8 + 32 + 64 + 1;
  default:
    return 16 + 64 + 128 + 1;
  }
}

}  // namespace

void hmacStreamKey(const plat::MBuf<unsigned char>& key, const uint8_t* counter_,
                   uint8_t* counter, HmacSha& hmac, const char* file)
{
  // The hash's block size.
  int correctKeyLen = hmac.sha.digestBits <= 256 ? 64 : 128;
  CRYPTO_ASSERT_TEXT(key.length == correctKeyLen, "key.length() == correctKeyLen", file);
  hmac.setKey(key.length, reinterpret_cast<const char*>(key.data));
  std::memcpy(counter, counter_, 16);
}

void hmacStateOut(rdr::OutStream* os, const uint8_t* counter, const HmacSha& hmac)
{
  os->writeBytes(counter, 16);
  hmac.serializeOut(os);
}

std::unique_ptr<HmacSha> hmacStateIn(rdr::InStream* is, int digestBits, uint8_t* counter)
{
  readRaw(is, counter, 16);
  int hashLen = hashFormLen(digestBits);
  int total = hashLen + 2 * 128;
  std::string form(static_cast<size_t>(total), '\0');
  readRaw(is, &form[0], total);
  // SHA-1 has no variant flag. For 256 bits the flag is byte 104 and must be zero; for 224 it must
  // not be.
  if (digestBits != 160) {
    bool truncatedVariant = digestBits == 224 || digestBits == 384;
    if ((form[hashLen - 1] != 0) != truncatedVariant) {
      // The form holds keyed hash state, so it is wiped before the refusal too.
      plat::wipe(&form[0], form.size());
      throw plat::Exception("HMAC state: hash variant does not match the digest size");
    }
  }
  std::unique_ptr<HmacSha> hmac(new HmacSha(digestBits, 0, nullptr));
  rdr::MemInStream formIn(form.data(), total);
  hmac->serializeIn(&formIn);
  // formIn reads from form, so the wipe has to wait until serializeIn is done.
  plat::wipe(&form[0], form.size());
  return hmac;
}

}  // namespace detail
}  // namespace crypto
