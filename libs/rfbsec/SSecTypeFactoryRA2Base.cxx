/*
 * Passes questions about passwords and verifiers on to its own verifier, which must therefore not
 * be null. With both ids 0 the base constructor registers nothing, so a derived factory has to add
 * itself for each type it makes.
 */
#include "libs/rfbsec/SSecTypeFactoryRA2Base.h"

#include "libs/rfbsec/UserPasswdVerifier.h"

namespace rfbsec {

SSecTypeFactoryRA2Base::SSecTypeFactoryRA2Base(SSecTypeFactoryMgr* registry_,
                                               UserPasswdVerifier* verifier_,
                                               crypto::RsaPrivateKeyGetter* keyProvider_,
                                               rfb::SecVerifier* secVerifier_)
  : SSecTypeFactory(registry_, 0, 0), verifier(verifier_), keyProvider(keyProvider_),
    secVerifier(secVerifier_)
{
}

SSecTypeFactoryRA2Base::~SSecTypeFactoryRA2Base() {}

bool SSecTypeFactoryRA2Base::passwordOptional()
{
  return verifier->passwordOptional();
}

bool SSecTypeFactoryRA2Base::usesVerifier(const UserPasswdVerifier* v)
{
  return verifier->isSame(v);
}

}  // namespace rfbsec
