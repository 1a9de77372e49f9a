/*
 * Enters a factory under the ids it is given and, on destruction, removes the entries it then has,
 * including those that a derived class added later.
 */
#include "libs/rfbsec/SSecTypeFactory.h"

#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/detail/FactoryMap.h"

namespace rfbsec {

SSecTypeFactory::SSecTypeFactory(SSecTypeFactoryMgr* registry, int firstId, int secondId)
    : registry(registry)
{
  detail::registerUnder(registry, this, firstId, secondId);
}

SSecTypeFactory::~SSecTypeFactory()
{
  if (registry)
    registry->removeFactory(this);
}

bool SSecTypeFactory::usesVerifier(const UserPasswdVerifier*)
{
  return false;
}

}  // namespace rfbsec
