// Builders of the single sign-on exchange's wire items, for expected bytes
// and client messages.

#ifndef TESTS_LIBS_SSO_SUPPORT_SSOWIRE_H
#define TESTS_LIBS_SSO_SUPPORT_SSOWIRE_H

#include <string>
#include <vector>

#include "tests/libs/sso/support/CoprocessPair.h"
#include "tests/support/WireBytes.h"

namespace ssotest {

// A short string: U8 length and the bytes.
using testsupport::str8;
// The client's package list of the method: U16 count and short strings.
Bytes names(const std::vector<std::string>& packages);
// A token or reply token: U16 length and the bytes.
Bytes token(const std::string& bytes);
// The server's attempt: package name, then 1 without a principal, or 0
// and the principal.
Bytes attempt(const std::string& package, const std::string& principal);

}  // namespace ssotest

#endif
