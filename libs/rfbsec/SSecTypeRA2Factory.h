// Makes the RA2 security types (RA2, RA2r and RA2ne, 128 and 256 bits) for
// the registry it registers with, all checking logins with one verifier and
// taking the server's private key from one provider.

#ifndef LIBS_RFBSEC_SSECTYPERA2FACTORY_H
#define LIBS_RFBSEC_SSECTYPERA2FACTORY_H

#include "libs/rfbsec/SSecTypeFactoryRA2Base.h"

namespace rfbsec {

class SSecTypeRA2Factory : public SSecTypeFactoryRA2Base {
public:
  // Registers under the members of the families "RA2" and "RA2ne". None of
  // the pointers is owned; secVerifier may be null.
  SSecTypeRA2Factory(SSecTypeFactoryMgr* registry, UserPasswdVerifier* verifier,
                     crypto::RsaPrivateKeyGetter* keyProvider, rfb::SecVerifier* secVerifier);
  ~SSecTypeRA2Factory() override;
  // A new SSecTypeRA2, owned by the caller.
  rfb::SSecType* create(int type, rfb::SConnection* conn) override;
  virtual void registerTypes();
};

}  // namespace rfbsec

#endif
