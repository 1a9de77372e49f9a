/*
 * Ties registration to lifetime: the constructor enters the factory under its ids and the
 * destructor takes it out, so a registry that was given must outlive the factory.
 */
#include "libs/rfbsec/SCipherFactory.h"

#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/detail/FactoryMap.h"

namespace rfbsec {

SCipherFactory::SCipherFactory(SCipherFactoryMgr* registry, int firstId, int secondId)
    : registry(registry)
{
  detail::registerUnder(registry, this, firstId, secondId);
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
