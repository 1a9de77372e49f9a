// Makes the single sign-on security types (SSO, SSOr and SSOne, 128 and 256
// bits) for the registry it registers with.

#ifndef LIBS_SSO_SSECTYPESSOFACTORY_H
#define LIBS_SSO_SSECTYPESSOFACTORY_H

#include "libs/rfbsec/SSecTypeFactoryRA2Base.h"

namespace sso {

class AcceptorFactory;

class SSecTypeSSOFactory : public rfbsec::SSecTypeFactoryRA2Base {
public:
  // Registers under the members of the families "SSO" (which holds "SSOr")
  // and "SSOne". None of the pointers is owned; the acceptor factory must
  // outlive this one; verifier (the password fall-back) and secVerifier may
  // be null.
  SSecTypeSSOFactory(rfbsec::SSecTypeFactoryMgr* registry, AcceptorFactory* acceptorFactory,
                     rfbsec::UserPasswdVerifier* verifier,
                     crypto::RsaPrivateKeyGetter* keyProvider, rfb::SecVerifier* secVerifier);
  // A new SSecTypeSSO, owned by the caller.
  rfb::SSecType* create(int type, rfb::SConnection* conn) override;

  AcceptorFactory* acceptorFactory;
};

}  // namespace sso

#endif
