#include "libs/rfbsec/SSecTypeFactory.h"

#include "libs/rfbsec/SSecTypeFactoryMgr.h"

namespace rfbsec {

SSecTypeFactory::SSecTypeFactory(SSecTypeFactoryMgr* registry, int firstId, int secondId)
    : registry(registry)
{
  if (!registry)
    return;
  if (firstId != 0)
    registry->add(firstId, this);
  if (secondId != 0)
    registry->add(secondId, this);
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
