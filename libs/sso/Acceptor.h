// One single sign-on attempt with one authentication package: consumes the
// client's tokens and finally yields the authenticated session.

#ifndef LIBS_SSO_ACCEPTOR_H
#define LIBS_SSO_ACCEPTOR_H

#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"

namespace rfb {
class SSession;
}

namespace sso {

class Acceptor {
public:
  Acceptor() {}
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;
  virtual ~Acceptor() {}

  // The service principal that the server announces for this package;
  // null when it announces none.
  virtual plat::String principalName() = 0;
  // One client token. Fills reply with the token to send back (possibly
  // empty); returns a new session owned by the caller once authentication
  // has completed, else null.
  virtual rfb::SSession* process(int length, const unsigned char* token,
                                 plat::MBuf<unsigned char>& reply) = 0;
};

}  // namespace sso

#endif
