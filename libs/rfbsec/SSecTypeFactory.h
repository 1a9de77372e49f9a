// A security-type factory that registers itself with a registry for as
// long as it lives.

#ifndef LIBS_RFBSEC_SSECTYPEFACTORY_H
#define LIBS_RFBSEC_SSECTYPEFACTORY_H

#include "libs/rfb/SSecTypeFactory.h"

namespace rfbsec {

class SSecTypeFactoryMgr;
class UserPasswdVerifier;

class SSecTypeFactory : public rfb::SSecTypeFactory {
public:
  // Registers under each id that is not 0 when registry is set.
  SSecTypeFactory(SSecTypeFactoryMgr* registry, int firstId, int secondId);
  SSecTypeFactory(const SSecTypeFactory&) = delete;
  SSecTypeFactory& operator=(const SSecTypeFactory&) = delete;
  // Removes every id of the registry that still names this factory.
  ~SSecTypeFactory() override;
  virtual bool passwordOptional() = 0;
  virtual bool usesVerifier(const UserPasswdVerifier* verifier);

  SSecTypeFactoryMgr* registry;
};

}  // namespace rfbsec

#endif
