// RFB 5 authentication method 1: the client sends its user name and its
// password in one message, each in a field of 256 bytes that must hold a
// terminating zero byte, and the verifier decides.

#ifndef LIBS_RFBSEC_SAUTHUSERPASSWD_H
#define LIBS_RFBSEC_SAUTHUSERPASSWD_H

#include "libs/rfb/SAuth.h"

namespace rfbsec {

class UserPasswdVerifier;

class SAuthUserPasswd : public rfb::SAuth {
public:
  SAuthUserPasswd(rfb::SConnection* conn, UserPasswdVerifier* verifier);

  // True once the credentials have been accepted (the session is the
  // method's result); false while the message is incomplete. A field
  // without its zero byte is a protocol error; a refusal, an unexpected
  // user name and any other error of the verifier are thrown as the
  // user-name-and-password step throws them.
  bool processMsg() override;

  // Not owned.
  UserPasswdVerifier* verifier;
};

}  // namespace rfbsec

#endif
