/*
 * Answers requests for a method object with a new SAuthSSO on the given connection, whatever
 * method number is passed. They share one acceptor factory, and both password queries get false.
 */
#include "libs/sso/SAuthSSOFactory.h"

#include "libs/sso/SAuthSSO.h"

namespace sso {

SAuthSSOFactory::SAuthSSOFactory(rfbsec::SAuthFactoryMgr* registry,
                                 AcceptorFactory* acceptorFactory)
    : rfbsec::SAuthFactory(registry, 4), acceptorFactory(acceptorFactory)
{
}

rfb::SAuth* SAuthSSOFactory::create(int, rfb::SConnection* conn, rfb::ByteRange)
{
  return new SAuthSSO(conn, acceptorFactory);
}

bool SAuthSSOFactory::passwordOptional()
{
  return false;
}

bool SAuthSSOFactory::usesVerifier(const rfbsec::UserPasswdVerifier*)
{
  return false;
}

}  // namespace sso
