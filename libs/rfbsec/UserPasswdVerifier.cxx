/*
 * Default answers for verifiers, built on passwordRequired and on object identity.
 */
#include "libs/rfbsec/UserPasswdVerifier.h"

namespace rfbsec {

UserPasswdVerifier::~UserPasswdVerifier() {}

bool UserPasswdVerifier::passwordOptional()
{
  // Implementations of passwordRequired get a null conn from here.
  return !passwordRequired(nullptr);
}

bool UserPasswdVerifier::isSame(const UserPasswdVerifier* other) const
{
  return other == this;
}

}  // namespace rfbsec
