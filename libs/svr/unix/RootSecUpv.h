// The coprocess's credential verifier: PAM, or the password and shadow
// files where PAM is missing, behind the desktop owner's failure
// blacklist; every outcome of a check that ran goes to the system log.

#ifndef LIBS_SVR_UNIX_ROOTSECUPV_H
#define LIBS_SVR_UNIX_ROOTSECUPV_H

#include "libs/rfbsec/UserPasswdVerifier.h"
#include "libs/svr/unix/UpcUnix.h"
#include "libs/svr/unix/UpcWithBlacklist.h"

namespace svr {

class RootSecUpv : public rfbsec::UserPasswdVerifier {
public:
  // Raises plat::Exception when the desktop owner has not been stored: a
  // blacklist of no one would never lock anyone out.
  RootSecUpv();
  bool usernameRequired(rfb::SConnection* conn) override;
  bool passwordRequired(rfb::SConnection* conn) override;
  // An svr::SSession with the name that the system reports and the
  // standard rights, or null on a refusal. Errors of the check (the
  // blacklist's rfb::AuthFailure among them) pass on unlogged.
  rfb::SSession* verify(rfb::SConnection* conn, const char* user,
                        const char* password) override;

  UpcUnix systemCheck;
  UpcWithBlacklist blacklistCheck;
};

}  // namespace svr

#endif
