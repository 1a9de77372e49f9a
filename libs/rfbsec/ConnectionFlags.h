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

// The connection's own set; no connection has no flags.
const ConnectionFlags& connectionFlagsOf(rfb::SConnection* conn);

bool hasFlag(const ConnectionFlags& flags, const char* flag);

}  // namespace rfbsec

#endif
