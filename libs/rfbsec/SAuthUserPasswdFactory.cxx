/*
 * Offers and makes authentication method 1 around one borrowed verifier. That verifier answers
 * what the offer demands, and each method object made here gets the same pointer, so it has to
 * stay valid as long as they may use it.
 */
#include "libs/rfbsec/SAuthUserPasswdFactory.h"

#include "lib1/rdr/OutStream.h"
#include "libs/rfbsec/SAuthUserPasswd.h"
#include "libs/rfbsec/UserPasswdVerifier.h"

namespace rfbsec {

SAuthUserPasswdFactory::SAuthUserPasswdFactory(SAuthFactoryMgr* registry_,
                                               UserPasswdVerifier* verifier_)
  : SAuthFactory(registry_, 1), verifier(verifier_)
{
}

rfb::SAuth* SAuthUserPasswdFactory::create(int, rfb::SConnection* conn, rfb::ByteRange)
{
  return new SAuthUserPasswd(conn, verifier);
}

bool SAuthUserPasswdFactory::prepareOffer(int, rfb::SConnection* conn, rdr::OutStream& offerData)
{
  // Both answers are asked for this connection, so they can vary from one to another; a password
  // without a user name gives the bytes 0 and 1.
  offerData.writeU8(verifier->usernameRequired(conn) ? 1 : 0);
  offerData.writeU8(verifier->passwordRequired(conn) ? 1 : 0);
  return true;
}

bool SAuthUserPasswdFactory::passwordOptional()
{
  return verifier->passwordOptional();
}

bool SAuthUserPasswdFactory::usesVerifier(const UserPasswdVerifier* other)
{
  return verifier->isSame(other);
}

}  // namespace rfbsec
