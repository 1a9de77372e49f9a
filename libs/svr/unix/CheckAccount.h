// The PAM account rules for a user whom another mechanism authenticated.

#ifndef LIBS_SVR_UNIX_CHECKACCOUNT_H
#define LIBS_SVR_UNIX_CHECKACCOUNT_H

namespace svr {

// True without PamAccountCheck, and where PAM is missing (no PAM, no
// account rules); other errors of the check pass on.
bool checkAccount(const char* user);

}  // namespace svr

#endif
