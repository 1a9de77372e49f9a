// The system's address lookup, and the exception of a failed lookup.

#ifndef LIB1_IO_GETADDRINFOEXCEPTION_H
#define LIB1_IO_GETADDRINFOEXCEPTION_H

#include "lib1/plat/Exception.h"

struct addrinfo;

namespace io {

// "%s: '%s' (%d)": the failed function ("getaddrinfo" or "getnameinfo"), the
// system's text for the code and the EAI_* code.
class GetAddrInfoException : public plat::Exception {
public:
  GetAddrInfoException(const char* function, int code);

  // The localised text for a user: for a missing name, a name without an
  // address and a temporary failure; otherwise the message itself.
  const char* userMessage() const;

  int code;
};

// getaddrinfo unchanged: 0 or an EAI_* code; never throws.
int getAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** result);
void freeAddrInfo(addrinfo* list);

}  // namespace io

#endif
