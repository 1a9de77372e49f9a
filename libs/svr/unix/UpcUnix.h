// The system password check: PAM, and the password file when PAM is not
// available on this system.

#ifndef LIBS_SVR_UNIX_UPCUNIX_H
#define LIBS_SVR_UNIX_UPCUNIX_H

#include "libs/svr/UserPasswdCheck.h"

namespace svr {

class UpcUnix : public UserPasswdCheck {
public:
  // Only NotAvailable leads to the password file: a PAM refusal is a
  // refusal, and a PAM error passes to the caller.
  bool check(char*& user, const char* password) override;
};

}  // namespace svr

#endif
