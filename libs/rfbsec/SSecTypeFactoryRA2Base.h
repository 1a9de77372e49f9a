// The base of the factories of security types that begin with the RA2 key
// exchange and check a user name and password: what they need to make a
// type, and the answers about that verifier.

#ifndef LIBS_RFBSEC_SSECTYPEFACTORYRA2BASE_H
#define LIBS_RFBSEC_SSECTYPEFACTORYRA2BASE_H

#include "libs/rfbsec/SSecTypeFactory.h"

namespace crypto {
class RsaPrivateKeyGetter;
}
namespace rfb {
class SecVerifier;
}

namespace rfbsec {

class SSecTypeFactoryRA2Base : public SSecTypeFactory {
public:
  // Registers under no id: the derived factory chooses its types. None of
  // the pointers is owned; secVerifier may be null.
  SSecTypeFactoryRA2Base(SSecTypeFactoryMgr* registry, UserPasswdVerifier* verifier,
                         crypto::RsaPrivateKeyGetter* keyProvider,
                         rfb::SecVerifier* secVerifier);
  ~SSecTypeFactoryRA2Base() override;
  bool passwordOptional() override;
  // Whether v is this factory's own verifier.
  bool usesVerifier(const UserPasswdVerifier* v) override;

  UserPasswdVerifier* verifier;
  crypto::RsaPrivateKeyGetter* keyProvider;
  rfb::SecVerifier* secVerifier;
};

}  // namespace rfbsec

#endif
