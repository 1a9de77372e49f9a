#include "libs/rfbsec/ConnectionFlags.h"

#include "lib1/plat/Exception.h"

namespace rfbsec {

const ConnectionFlags& connectionFlagsOf(rfb::SConnection* conn)
{
  static const ConnectionFlags none;
  if (!conn)
    return none;
  throw plat::Exception("Connection flags not available");
}

bool hasFlag(const ConnectionFlags& flags, const char* flag)
{
  return flags.count(plat::String(flag)) != 0;
}

}  // namespace rfbsec
