// Refuses every check for a while after too many failures.
//
// Attempts are counted in a file per user ID (the desktop owner's, never the
// user name tried) in "/var/run/roridivez-auth": every attempt adds one byte
// before the wrapped check runs and a success takes its byte back, so the
// length is the number of attempts that did not succeed. Ten or more, with
// the last change less than 60 seconds ago, refuse at once.

#ifndef LIBS_SVR_UNIX_UPCWITHBLACKLIST_H
#define LIBS_SVR_UNIX_UPCWITHBLACKLIST_H

#include "libs/svr/UserPasswdCheck.h"

namespace svr {

class UpcWithBlacklist : public UserPasswdCheck {
public:
  UpcWithBlacklist(int uid, UserPasswdCheck* inner) : uid(uid), inner(inner) {}

  // Throws rfb::AuthFailure (close flags 13) while the blacklist is armed;
  // errors of the inner check pass on and count as failures.
  bool check(char*& user, const char* password) override;

  int uid;
  UserPasswdCheck* inner;  // not owned
};

// One byte more (add) or one byte less at the end of the file, under a
// waiting write lock on the whole file. The file must be a regular file of
// this process's user; a symbolic link at path is refused, not followed.
void markAttempt(const char* path, bool add);

}  // namespace svr

#endif
