/*
 * Builds the RSA exceptions from fixed or printf-style text and gives each class its type name.
 */
#include "lib2/crypto/standalone/RsaException.h"

#include <cstdarg>

#include "lib1/plat/String.h"

namespace crypto {

RsaException::RsaException(const char* text) : plat::Exception(text)
{
  setType("Rsa");
}

RsaException::RsaException(int, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  plat::vstrAppendf(text, sizeof(text), format, args);
  va_end(args);
  setType("Rsa");
}

NoRsaKeyException::NoRsaKeyException() : RsaException("No RSA private key")
{
  // Replaces the "Rsa" that the base constructor has just set.
  setType("NoRsaKey");
}

}  // namespace crypto
