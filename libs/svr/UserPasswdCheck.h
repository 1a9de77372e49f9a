// Checks a user name and a password.
//
// One implementation per mechanism: the Direct forms do the work in the
// calling process (they need root, so they run in the root coprocess), the
// Ipc forms ask the coprocess over its link. The factories below hand out
// the one or the other, one process-wide instance of each kind.
//
// The Direct forms are root-side code, kept in a library of their own that
// the unprivileged X server does not link. A process that may do the checks
// itself hands them to the factories (svr::useDirectChecks in
// libs/svr/unix/DirectChecks.h); in any other process without a coprocess
// link the factories raise plat::Exception.

#ifndef LIBS_SVR_USERPASSWDCHECK_H
#define LIBS_SVR_USERPASSWDCHECK_H

#include "lib1/plat/Exception.h"

namespace svr {

class UserPasswdCheck {
public:
  // The mechanism itself is missing on this system (the PAM library or one
  // of its required functions), so a caller may try another one.
  class NotAvailable : public plat::Exception {
  public:
    explicit NotAvailable(const char* text) : plat::Exception(text) {}
  };

  // user: a new[]-allocated text that a check may replace by another one
  // (deleting the old), for example with the canonical name. password is
  // neither kept nor changed. True when accepted, false when refused; every
  // other outcome is an exception.
  virtual bool check(char*& user, const char* password) = 0;
  virtual ~UserPasswdCheck() {}
};

// PAM authentication (with the account rules when PamAccountCheck is set).
UserPasswdCheck* getUpcPam();
// The password file.
UserPasswdCheck* getUpcEtcPasswd();
// The PAM account rules alone; null when PamAccountCheck is false.
UserPasswdCheck* getUacPam();

// What the factories hand out without a coprocess link: each function
// returns its process-wide Direct form, set up with the current parameters.
struct DirectChecks {
  UserPasswdCheck* (*upcPam)();
  UserPasswdCheck* (*upcEtcPasswd)();
  UserPasswdCheck* (*uacPam)();
};
// forms is kept, not copied; null takes them away again.
void setDirectChecks(const DirectChecks* forms);

}  // namespace svr

#endif
