/*
 * Empty bodies that ignore each notification, and an error conversion that leaves the choice
 * between copying and converting to ConnClose::fromException.
 */
#include "libs/rfb/ConnCallback.h"

namespace rfb {

void ConnCallback::versionNegotiated(Connection*) {}

void ConnCallback::authSuccess(Connection*) {}

void ConnCallback::closeReceived(Connection*, const ConnClose&) {}

void ConnCallback::syncReceived(Connection*, unsigned, bool) {}

void ConnCallback::cutTextReceived(Connection*, int, const char*) {}

ConnClose ConnCallback::makeConnClose(const plat::Exception& e)
{
  return ConnClose::fromException(e);
}

}  // namespace rfb
