/*
 * Looks the given user up in a small table after recording the call, and answers with a new
 * session, with null for a refusal, or by throwing the preset error.
 */
#include "tests/libs/rfbsec/support/AccountVerifier.h"

#include "lib1/plat/String.h"
#include "libs/rfb/ConnClose.h"

namespace testsupport {

NamedSession::NamedSession(const char* user)
{
  delete[] name;
  name = plat::strDup(user);
}

AccountVerifier::AccountVerifier() : accounts{{"alice", "wonderland"}, {"bob", "builder"}} {}

rfb::SSession* AccountVerifier::verify(rfb::SConnection*, const char* user, const char* password)
{
  calls++;
  lastUser = user;
  lastPassword = password;
  if (error) {
    // A throw copies the static type, so without this cast a ConnClose would reach the caller as a
    // plain plat::Exception.
    if (auto* cc = dynamic_cast<rfb::ConnClose*>(error.get()))
      throw *cc;
    throw *error;
  }
  auto it = accounts.find(user);
  if (it == accounts.end() || (needPassword && it->second != password))
    return nullptr;
  return new NamedSession(user);
}

}  // namespace testsupport
