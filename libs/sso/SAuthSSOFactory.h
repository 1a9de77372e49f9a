// Makes the single sign-on method for the authentication-method registry.

#ifndef LIBS_SSO_SAUTHSSOFACTORY_H
#define LIBS_SSO_SAUTHSSOFACTORY_H

#include "libs/rfbsec/SAuthFactory.h"

namespace sso {

class AcceptorFactory;

class SAuthSSOFactory : public rfbsec::SAuthFactory {
public:
  // Registers method 4; the acceptor factory must outlive this one.
  SAuthSSOFactory(rfbsec::SAuthFactoryMgr* registry, AcceptorFactory* acceptorFactory);
  // The choice data are not used.
  rfb::SAuth* create(int method, rfb::SConnection* conn, rfb::ByteRange offer) override;
  bool passwordOptional() override;
  bool usesVerifier(const rfbsec::UserPasswdVerifier* verifier) override;

  AcceptorFactory* acceptorFactory;  // not owned
};

}  // namespace sso

#endif
