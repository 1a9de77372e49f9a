/*
 * Supplies no session ahead of authentication unless a subclass overrides this.
 */
#include "libs/rfb/SAuthFactoryMgr.h"

namespace rfb {

SSession* SAuthFactoryMgr::preAuthenticatedSession(const std::set<plat::String>&)
{
  return nullptr;
}

}  // namespace rfb
