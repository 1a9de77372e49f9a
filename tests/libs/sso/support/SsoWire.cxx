/*
 * Puts together the exchange's messages from length-prefixed pieces.
 */
#include "tests/libs/sso/support/SsoWire.h"

namespace ssotest {

Bytes names(const std::vector<std::string>& packages)
{
  // The count is sent even for an empty list; {"Kerberos"} gives 2 + 1 + 8 = 11 bytes.
  Bytes b = u16(static_cast<uint16_t>(packages.size()));
  for (const std::string& p : packages)
    b = b + str8(p);
  return b;
}

Bytes token(const std::string& bytes)
{
  return u16(static_cast<uint16_t>(bytes.size())) + Bytes(bytes.begin(), bytes.end());
}

Bytes attempt(const std::string& package, const std::string& principal)
{
  // An empty principal ends the message after the 1, with no empty string following.
  if (principal.empty())
    return str8(package) + Bytes{1};
  return str8(package) + Bytes{0} + str8(principal);
}

}  // namespace ssotest
