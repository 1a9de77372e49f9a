// The exceptions of the RSA key classes and of the key store.

#ifndef LIB2_CRYPTO_STANDALONE_RSAEXCEPTION_H
#define LIB2_CRYPTO_STANDALONE_RSAEXCEPTION_H

#include "lib1/plat/Exception.h"

namespace crypto {

// Type name "Rsa".
class RsaException : public plat::Exception {
public:
  explicit RsaException(const char* text);
  // The selector only tells this form apart from the one above; callers pass 1.
  RsaException(int selector, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// "No RSA private key", type name "NoRsaKey": the store has none and cannot
// make one for this request.
class NoRsaKeyException : public RsaException {
public:
  NoRsaKeyException();
};

}  // namespace crypto

#endif
