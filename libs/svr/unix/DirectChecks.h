// The Direct forms of the password checks, handed to the factories of
// UserPasswdCheck.h by a process that may do the checks itself: the root
// coprocess, which is where they need to run.

#ifndef LIBS_SVR_UNIX_DIRECTCHECKS_H
#define LIBS_SVR_UNIX_DIRECTCHECKS_H

namespace svr {

// From now on getUpcPam, getUpcEtcPasswd and getUacPam hand out the Direct
// forms in this process whenever it has no coprocess link.
void useDirectChecks();

}  // namespace svr

#endif
