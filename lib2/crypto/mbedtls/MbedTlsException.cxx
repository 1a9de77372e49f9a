/*
 * Composes the text from the function name, if given, and mbedtls_strerror's message.
 */
#include "lib2/crypto/mbedtls/MbedTlsException.h"

#include <mbedtls/error.h>

#include "lib1/plat/String.h"

namespace crypto {

MbedTlsException::MbedTlsException(const char* function, int code) : code(code)
{
  if (function && *function) {
    plat::strAppend(text, sizeof(text), function);
    plat::strAppend(text, sizeof(text), ": ");
  }
  int used = plat::strLen(text);
  // Only the room left after the prefix is offered.
  mbedtls_strerror(code, text + used, sizeof(text) - used);
}

}  // namespace crypto
