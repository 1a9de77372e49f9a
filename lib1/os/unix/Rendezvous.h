// Rendezvous endpoints: unix-domain sockets that processes of one user find
// by name in a per-user directory "/tmp/.<pathComponent>-<uid>", named
// "<app>.<name>[.<pid>[.<n>]]".

#ifndef LIB1_OS_UNIX_RENDEZVOUS_H
#define LIB1_OS_UNIX_RENDEZVOUS_H

#include <cstddef>

namespace plat {
class DString;
}

namespace os {

// The endpoint's path. uidText null: the effective user ID; app null: the
// application name; pid -1: the calling process. The pid (and then n) is
// appended when n > 0 or pid is not 0; n only when n >= 0.
void endpointPath(plat::DString* out, const char* name, const char* uidText, const char* app,
                  long long pid, int n);
// A user ID named inside an endpoint or a device URI: canonical decimal text
// only (no sign, blank, leading zero or other base), at most 2^31-1, so that
// one user ID has exactly one spelling. The first len bytes of text.
bool parseCanonicalUid(int* out, const char* text, size_t len);
// The user ID in `text` (canonical decimal), or the effective one for null;
// also stored in *out. Throws plat::BadInt.
int uidFromText(int* out, const char* text);
// Removes the endpoints matching name and app (null matches anything) that
// no one accepts connections on: in the caller's own directory, or as root
// in every user's. Never throws because of an endpoint.
void cleanupStaleEndpoints(const char* name, const char* app);

}  // namespace os

#endif
