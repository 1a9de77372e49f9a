// Makes the cipher suite RA4ne_128 for the registry it registers with.

#ifndef LIBS_RFBSEC_SCIPHERRA4NEFACTORY_H
#define LIBS_RFBSEC_SCIPHERRA4NEFACTORY_H

#include "libs/rfbsec/SCipherFactory.h"

namespace crypto {
class RsaPrivateKeyGetter;
}
namespace rfb {
class SecVerifier;
}

namespace rfbsec {

class SCipherRA4neFactory : public SCipherFactory {
public:
  // None of the three is owned; secVerifier may be null.
  SCipherRA4neFactory(SCipherFactoryMgr* registry, rfb::SecVerifier* secVerifier,
                  crypto::RsaPrivateKeyGetter* keyProvider);
  ~SCipherRA4neFactory() override;
  rfb::SCipher* create(int suite, rfb::SConnection* conn) override;

  rfb::SecVerifier* secVerifier;
  crypto::RsaPrivateKeyGetter* keyProvider;
};

}  // namespace rfbsec

#endif
