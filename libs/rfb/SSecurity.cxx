/*
 * Keeps the connection pointer unowned and reports no held bytes by default.
 */
#include "libs/rfb/SSecurity.h"

namespace rfb {

SSecurity::SSecurity(int type_, SConnection* conn_) : Security(type_), conn(conn_) {}

SSecurity::~SSecurity() {}

long SSecurity::heldBytes() const
{
  return 0;
}

}  // namespace rfb
