/*
 * Puts one factory in the registry under the type numbers of two families and hands each handler
 * it creates the same verifier, key provider and approver.
 */
#include "libs/rfbsec/SSecTypeRA2Factory.h"

#include "libs/rfb/SecTypes.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SSecTypeRA2.h"

namespace rfbsec {

SSecTypeRA2Factory::SSecTypeRA2Factory(SSecTypeFactoryMgr* registry_,
                                       UserPasswdVerifier* verifier_,
                                       crypto::RsaPrivateKeyGetter* keyProvider_,
                                       rfb::SecVerifier* secVerifier_)
  : SSecTypeFactoryRA2Base(registry_, verifier_, keyProvider_, secVerifier_)
{
  // Called from a constructor, so an override in a derived class does not run here.
  registerTypes();
}

SSecTypeRA2Factory::~SSecTypeRA2Factory() {}

rfb::SSecType* SSecTypeRA2Factory::create(int type, rfb::SConnection* conn)
{
  return new SSecTypeRA2(type, conn, verifier, keyProvider, secVerifier);
}

void SSecTypeRA2Factory::registerTypes()
{
  if (!registry)
    return;
  for (const char* family : {"RA2", "RA2ne"}) {
    // A family's list ends at zero; a null list adds nothing.
    for (const int* m = rfb::secTypeFamily(family); m && *m; m++)
      registry->add(*m, this);
  }
}

}  // namespace rfbsec
