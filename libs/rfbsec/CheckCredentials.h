// The verification that the user-name-and-password step of the RFB 3/4
// security types and the RFB 5 method share: the same refusals, texts and
// conversion of the verifier's errors.

#ifndef LIBS_RFBSEC_CHECKCREDENTIALS_H
#define LIBS_RFBSEC_CHECKCREDENTIALS_H

#include "libs/rfb/AuthFailure.h"

namespace plat {
class LogWriter;
}
namespace rfb {
class SConnection;
class SSession;
}  // namespace rfb

namespace rfbsec {

class UserPasswdVerifier;

// The verifier's session for these credentials, owned by the caller, or
// null when it refused them (the attempt is then logged on log with the
// user name). A user name that the verifier does not ask for raises the
// ConnClose "UnexpectedUser"; an error of the verifier other than a
// ConnClose is logged and becomes the generic authentication failure.
rfb::SSession* checkCredentials(plat::LogWriter& log, UserPasswdVerifier* verifier,
                                rfb::SConnection* conn, const char* user,
                                const char* password);

// The failure that refused credentials end in.
rfb::AuthFailure credentialsRefused();

}  // namespace rfbsec

#endif
