/*
 * Registers one factory object under the members of two type families and makes a fresh
 * SSecTypeSSO for each create call from the pointers that it and its base hold.
 */
#include "libs/sso/SSecTypeSSOFactory.h"

#include "libs/rfb/SecTypes.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/sso/SSecTypeSSO.h"

namespace sso {

SSecTypeSSOFactory::SSecTypeSSOFactory(rfbsec::SSecTypeFactoryMgr* registry,
                                       AcceptorFactory* acceptorFactory,
                                       rfbsec::UserPasswdVerifier* verifier,
                                       crypto::RsaPrivateKeyGetter* keyProvider,
                                       rfb::SecVerifier* secVerifier)
    : rfbsec::SSecTypeFactoryRA2Base(registry, verifier, keyProvider, secVerifier),
      acceptorFactory(acceptorFactory)
{
  // Without a registry create still works, but nothing is added here.
  if (!registry)
    return;
  for (const char* family : {"SSO", "SSOne"}) {
    // The list ends at a 0 entry, and a null list is skipped.
    for (const int* m = rfb::secTypeFamily(family); m && *m; m++)
      registry->add(*m, this);
  }
}

rfb::SSecType* SSecTypeSSOFactory::create(int type, rfb::SConnection* conn)
{
  return new SSecTypeSSO(type, conn, acceptorFactory, verifier, keyProvider, secVerifier);
}

}  // namespace sso
