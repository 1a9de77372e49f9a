// The failures of the GSSAPI binding and of the acceptor contexts. Their
// type names are empty: callers tell them apart by class, and the text is
// what reaches the peer.

#ifndef LIBS_SSO_UNIX_GSSEXCEPTION_H
#define LIBS_SSO_UNIX_GSSEXCEPTION_H

#include <cstdint>

#include "lib1/plat/Exception.h"

namespace sso {

// A GSS call reported a routine or calling error.
class GssError : public plat::Exception {
public:
  GssError(uint32_t major, uint32_t minor, const char* text);

  uint32_t major;
  uint32_t minor;
};

// The library lacks a function that the binding cannot do without.
class GssNoApi : public plat::Exception {
public:
  explicit GssNoApi(const char* loaderText);
};

// The library file, or a directory on its path, could be replaced by someone
// other than root.
class GssSecurityExceptionFmt : public plat::Exception {
public:
  explicit GssSecurityExceptionFmt(const char* path);
};

// A Kerberos 5 call failed; function is the name without its "krb5_" prefix
// and message the library's text for the code (may be empty).
class Krb5Error : public plat::Exception {
public:
  Krb5Error(const char* function, const char* message, int32_t code);

  int32_t code;
};

}  // namespace sso

#endif
