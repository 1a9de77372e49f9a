// The flag set of a server connection ("skipAuth", "requiresEncryption",
// "requiresPsk", "secureTransport", "requiresKeepAlive"), which decides
// what the registries may offer and create on it.

#ifndef LIBS_RFBSEC_CONNECTIONFLAGS_H
#define LIBS_RFBSEC_CONNECTIONFLAGS_H

#include <set>

#include "lib1/plat/String.h"

namespace rfb {
class SConnection;
}

namespace rfbsec {

typedef std::set<plat::String> ConnectionFlags;

// No connection has no flags. The server connection does not carry its
// flags yet, so for a real one this raises plat::Exception rather than
// answer with an empty set that would drop "requiresEncryption".
const ConnectionFlags& connectionFlagsOf(rfb::SConnection* conn);

bool hasFlag(const ConnectionFlags& flags, const char* flag);

}  // namespace rfbsec

#endif
