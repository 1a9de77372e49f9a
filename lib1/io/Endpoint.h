// Endpoint names: the text form of a host and a port as users and
// configuration write them.
//
// A host containing ':' (an IPv6 address) is written in brackets. The port
// follows as ":n", relative to a base port when n lies in [0, range), or as
// "::n", absolute; it is left out when it is the base port. All results are
// new owned texts.

#ifndef LIB1_IO_ENDPOINT_H
#define LIB1_IO_ENDPOINT_H

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"

namespace io {

// A malformed endpoint name; the message is the localised reason.
class EndpointInvalid : public plat::Exception {
public:
  explicit EndpointInvalid(const char* text);
};

// "[host]" for a host that contains ':' and is not bracketed yet; otherwise
// a copy (null stays null).
plat::String bracketHost(const char* host);
// The bracketed host followed by the port as described above.
plat::String formatEndpoint(const char* host, int port, int basePort, int range);
// Every byte outside the endpoint-safe set becomes "%XX".
plat::String escapeEndpoint(const char* text);
// Decodes "%XX" (and '+' as a space when asked); a decoded zero byte ends the
// result. A cut-short or non-hexadecimal escape throws EndpointInvalid.
plat::String unescapeEndpoint(const char* text, bool plusIsSpace);
// Splits `text` into *hostOut (brackets kept, "localhost" for an empty host)
// and, when portOut is not null, the port in 1..65535; basePort < 0 means
// there is no default port. Returns the host; throws EndpointInvalid.
const char* parseEndpoint(const char* text, plat::String* hostOut, int* portOut, int basePort,
                          int range);
// A bracketed host without its brackets; other hosts are copied.
plat::String stripBrackets(const char* host);

}  // namespace io

#endif
