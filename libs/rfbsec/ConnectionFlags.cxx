/*
 * Finds the flag set of a connection and tests a set for one flag.
 */
#include "libs/rfbsec/ConnectionFlags.h"

#include "libs/rfb/SConnection.h"

namespace rfbsec {

const ConnectionFlags& connectionFlagsOf(rfb::SConnection* conn)
{
  // Static, because the function returns a reference that must stay valid after it ends.
  static const ConnectionFlags none;
  if (!conn)
    return none;
  return conn->connectionFlags();
}

bool hasFlag(const ConnectionFlags& flags, const char* flag)
{
  return flags.count(plat::String(flag)) != 0;
}

}  // namespace rfbsec
