/*
 * Computes a keyed MAC with a single Sha object, which first hashes ipad and the message, then
 * opad and the inner digest. setKey derives both pads and starts the inner hash, so update may
 * follow at once.
 */
#include "lib2/crypto/standalone/HmacSha.h"

#include <cstring>

#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"

namespace crypto {

HmacSha::HmacSha(int digestBits, int keyLen, const char* key) : sha(digestBits)
{
  std::memset(ipad, 0, sizeof(ipad));
  std::memset(opad, 0, sizeof(opad));
  if (key)
    setKey(keyLen, key);
}

HmacSha::~HmacSha()
{
  plat::wipe(ipad, sizeof(ipad));
  plat::wipe(opad, sizeof(opad));
}

void HmacSha::setKey(int keyLen, const char* key)
{
  std::memset(ipad, 0, sizeof(ipad));
  // A key longer than a block is replaced by its digest: with SHA-256, 100 bytes become 32, and
  // the rest of the pad stays zero.
  if (keyLen > blockSize()) {
    Sha keyHash(sha.digestBits);
    keyHash.update(keyLen, key);
    keyHash.final(ipad, sizeof(ipad));
  } else if (keyLen > 0) {
    std::memcpy(ipad, key, keyLen);
  }
  for (size_t i = 0; i < sizeof(ipad); i++) {
    // opad must be derived first, while ipad still holds the plain key.
    opad[i] = ipad[i] ^ 0x5c;
    ipad[i] ^= 0x36;
  }
  reset();
}

void HmacSha::reset()
{
  sha.reset();
  sha.update(blockSize(), reinterpret_cast<const char*>(ipad));
}

void HmacSha::final(void* out, int bufSize)
{
  unsigned char inner[128];
  sha.final(inner, sizeof(inner));
  sha.reset();
  sha.update(blockSize(), reinterpret_cast<const char*>(opad));
  sha.update(sha.digestBits / 8, reinterpret_cast<const char*>(inner));
  plat::wipe(inner, sizeof(inner));
  sha.final(out, bufSize);
}

void HmacSha::serializeOut(rdr::OutStream* out) const
{
  sha.serializeOut(out);
  out->writeBytes(ipad, sizeof(ipad));
  out->writeBytes(opad, sizeof(opad));
}

void HmacSha::serializeIn(rdr::InStream* in)
{
  sha.serializeIn(in);
  for (unsigned char* pad : {ipad, opad}) {
    const uint8_t* p = in->readBytes(pad, 128);
    // The reader may return a pointer to bytes held elsewhere, which then still need copying.
    if (p != pad)
      std::memcpy(pad, p, 128);
  }
}

}  // namespace crypto
