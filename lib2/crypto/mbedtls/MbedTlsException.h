// A failure reported by the cryptography library, with its error code.

#ifndef LIB2_CRYPTO_MBEDTLS_MBEDTLSEXCEPTION_H
#define LIB2_CRYPTO_MBEDTLS_MBEDTLSEXCEPTION_H

#include "lib1/plat/Exception.h"

namespace crypto {

class MbedTlsException : public plat::Exception {
public:
  // The text is function, ": " when function is not empty, then the
  // library's text for code.
  MbedTlsException(const char* function, int code);

  int code;
};

}  // namespace crypto

#endif
