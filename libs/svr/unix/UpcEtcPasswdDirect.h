// The password-file check: the hash in the account's password-file entry,
// tested with crypt. The shadow file is never read.

#ifndef LIBS_SVR_UNIX_UPCETCPASSWDDIRECT_H
#define LIBS_SVR_UNIX_UPCETCPASSWDDIRECT_H

#include "libs/svr/UserPasswdCheck.h"

namespace svr {

class UpcEtcPasswdDirect : public UserPasswdCheck {
public:
  // An entry whose hash lives in the shadow file ("x", "*NP*") throws
  // "Unable to get shadow password entry"; a failed account lookup is
  // recorded in syslog and refused, and so is a name that is not plain
  // (PlainUserName.h), before the lookup. The user name is never changed.
  bool check(char*& user, const char* password) override;
};

}  // namespace svr

#endif
