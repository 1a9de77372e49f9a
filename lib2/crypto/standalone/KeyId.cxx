/*
 * Hashes a key's bytes, or the written public form of an RSA key, with SHA-1 and keeps the digest
 * and a short text made from it.
 */
#include "lib2/crypto/standalone/KeyId.h"

#include "lib1/plat/Hex.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"
#include "lib2/crypto/mbedtls/Sha.h"

namespace crypto {

KeyId::KeyId(int len, const char* data) : id(false)
{
  set(len, data);
}

KeyId::KeyId(const RsaPublicKey& key) : id(false)
{
  rdr::MemOutStream out;
  key.writePublic(&out, false);
  set(out.length(), reinterpret_cast<const char*>(out.data()));
}

void KeyId::set(int len, const char* data)
{
  Sha sha(160);
  sha.update(len, data);
  id.resize(20);
  sha.final(id.data, id.length);
  // 8 bytes give 16 digits, or 23 characters with the hyphens.
  text.adopt(plat::binToHex(8, reinterpret_cast<const char*>(id.data)));
  plat::strInsertEvery(text, '-', 2);
}

}  // namespace crypto
