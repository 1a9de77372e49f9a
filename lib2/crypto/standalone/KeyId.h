// The identifier of a key: the SHA-1 digest of its bytes and a short
// printable form of it.

#ifndef LIB2_CRYPTO_STANDALONE_KEYID_H
#define LIB2_CRYPTO_STANDALONE_KEYID_H

#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"

namespace crypto {

class RsaPublicKey;

class KeyId {
public:
  KeyId(int len, const char* data);
  // Of the key's public form with the full-width exponent.
  explicit KeyId(const RsaPublicKey& key);
  KeyId(const KeyId&) = delete;
  KeyId& operator=(const KeyId&) = delete;

  // Replaces id and text.
  void set(int len, const char* data);

  // The 20-byte digest; not secret, so not wiped.
  plat::MBuf<unsigned char> id;
  // The first 8 bytes of id as hyphen-separated lower-case hex pairs
  // ("a9-99-3e-36-47-06-81-6a"); null until set.
  plat::String text;
};

}  // namespace crypto

#endif
