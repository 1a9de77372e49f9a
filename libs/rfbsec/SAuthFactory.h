// An authentication-method factory that registers itself with a registry
// for as long as it lives.

#ifndef LIBS_RFBSEC_SAUTHFACTORY_H
#define LIBS_RFBSEC_SAUTHFACTORY_H

#include "libs/rfb/SAuthFactory.h"

namespace rfbsec {

class SAuthFactoryMgr;
class UserPasswdVerifier;

class SAuthFactory : public rfb::SAuthFactory {
public:
  // Registers under id when both registry and id are set.
  SAuthFactory(SAuthFactoryMgr* registry, int id);
  SAuthFactory(const SAuthFactory&) = delete;
  SAuthFactory& operator=(const SAuthFactory&) = delete;
  // Removes every id of the registry that still names this factory.
  ~SAuthFactory() override;
  virtual bool passwordOptional() = 0;
  virtual bool usesVerifier(const UserPasswdVerifier* verifier) = 0;

  SAuthFactoryMgr* registry;
};

}  // namespace rfbsec

#endif
