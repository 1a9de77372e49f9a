/*
 * Enters a factory in its registry on construction and takes it out on destruction, so the
 * registry must outlive the factory.
 */
#include "libs/rfbsec/SAuthFactory.h"

#include "libs/rfbsec/SAuthFactoryMgr.h"

namespace rfbsec {

SAuthFactory::SAuthFactory(SAuthFactoryMgr* registry, int id) : registry(registry)
{
  if (registry && id != 0)
    registry->add(id, this);
}

SAuthFactory::~SAuthFactory()
{
  if (registry)
    registry->removeFactory(this);
}

}  // namespace rfbsec
