#include "libs/rfbsec/SCipherFactory.h"

#include "libs/rfbsec/SCipherFactoryMgr.h"

namespace rfbsec {

SCipherFactory::SCipherFactory(SCipherFactoryMgr* registry, int firstId, int secondId)
    : registry(registry)
{
  if (!registry)
    return;
  if (firstId != 0)
    registry->add(firstId, this);
  if (secondId != 0)
    registry->add(secondId, this);
}

SCipherFactory::~SCipherFactory()
{
  if (registry)
    registry->removeFactory(this);
}

bool SCipherFactory::accepts(int, const rfb::CipherSuiteRecordList&, rfb::SConnection*)
{
  return true;
}

}  // namespace rfbsec
