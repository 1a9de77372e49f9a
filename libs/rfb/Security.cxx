/*
 * Stores the type number and by default reports an empty peer key.
 */
#include "libs/rfb/Security.h"

namespace rfb {

Security::Security(int type_) : type(type_) {}

int Security::getType()
{
  return type;
}

ByteRange Security::peerPublicKey()
{
  return ByteRange{0, nullptr};
}

}  // namespace rfb
