// A server key that never changes between runs, for the fuzz targets of the
// RSA-based exchanges: stored inputs can then carry values encrypted to it
// that decrypt and reach the steps after the key exchange.

#ifndef FUZZ_SUPPORT_FIXEDRSAKEY_H
#define FUZZ_SUPPORT_FIXEDRSAKEY_H

#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/RsaPrivateKeyGetter.h"

namespace fuzzsupport {

class FixedRsaKey : public crypto::RsaPrivateKeyGetter {
public:
  // Reads the private key in hex from path; aborts when it cannot.
  explicit FixedRsaKey(const char* path);

  void getKey(crypto::RsaKeyRequestCallback* requester, bool) override;
  void cancelRequest(crypto::RsaKeyRequestCallback*) override {}

  crypto::RsaPrivateKey key;
};

}  // namespace fuzzsupport

#endif
