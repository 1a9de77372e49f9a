// Makes the cipher suites RA4_128 and RA4_256 for the registry it registers
// with.

#ifndef LIBS_RFBSEC_SCIPHERRA4FACTORY_H
#define LIBS_RFBSEC_SCIPHERRA4FACTORY_H

#include "libs/rfbsec/SCipherFactory.h"

namespace crypto {
class RsaPrivateKeyGetter;
}
namespace rfb {
class SecVerifier;
}

namespace rfbsec {

class SCipherRA4Factory : public SCipherFactory {
public:
  // None of the three is owned; secVerifier may be null.
  SCipherRA4Factory(SCipherFactoryMgr* registry, rfb::SecVerifier* secVerifier,
                  crypto::RsaPrivateKeyGetter* keyProvider);
  ~SCipherRA4Factory() override;
  rfb::SCipher* create(int suite, rfb::SConnection* conn) override;

  rfb::SecVerifier* secVerifier;
  crypto::RsaPrivateKeyGetter* keyProvider;
};

}  // namespace rfbsec

#endif
