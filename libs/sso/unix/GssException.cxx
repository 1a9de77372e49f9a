/*
 * Builds the message of each failure and keeps numeric codes, where there are some, beside it, so
 * that a handler need not parse text.
 */
#include "libs/sso/unix/GssException.h"

namespace sso {

GssError::GssError(uint32_t major_, uint32_t minor_, const char* text)
    : plat::Exception(text), major(major_), minor(minor_)
{
}

// The loader's text is an argument, not the format, so a percent sign in it is printed as it
// stands.
GssNoApi::GssNoApi(const char* loaderText) : plat::Exception(1, "%s", loaderText) {}

GssSecurityExceptionFmt::GssSecurityExceptionFmt(const char* path)
    : plat::Exception(1, "%s: permissions are not restrictive enough", path)
{
}

Krb5Error::Krb5Error(const char* function, const char* message, int32_t code_)
    : plat::Exception(1, "krb5_%s: %s (%d)", function, message ? message : "", (int)code_),
      code(code_)
{
}

}  // namespace sso
