// The private key store that keeps the key in one file: the private key form
// as lower-case hexadecimal text (or binary), owned by the effective user
// and readable by nobody else.
//
// A save never leaves a cut key behind: the new key goes to a fresh file
// beside the old one, made exclusively with mode 0600, flushed to disk and
// renamed over it; the directory is synced after the rename.

#ifndef LIB2_CRYPTO_STANDALONE_RSAPRIVATEKEYSTOREFILE_H
#define LIB2_CRYPTO_STANDALONE_RSAPRIVATEKEYSTOREFILE_H

#include "lib1/plat/String.h"
#include "lib2/crypto/standalone/RsaPrivateKeyStore.h"

namespace crypto {

class RsaPrivateKeyStoreFile : public RsaPrivateKeyStore {
public:
  // path is copied; null stays null (and must be set before the first use).
  RsaPrivateKeyStoreFile(const char* path, Callback* progress, bool generateIfMissing, bool hex);

  // False when the file does not exist. No path: "No private key file
  // specified"; any other failure: "Error getting private key from %s: %s".
  bool loadKey(RsaPrivateKey& key) override;
  // Creates missing directories private first. Failures throw.
  void storeKey(RsaPrivateKey& key) override;

  plat::String path;
};

}  // namespace crypto

#endif
