// The user ID of the desktop's owner, as the coprocess start-up received
// it. The failure blacklist is kept per owner, never per user name tried.

#ifndef LIBS_SVR_UNIX_DESKTOPOWNER_H
#define LIBS_SVR_UNIX_DESKTOPOWNER_H

namespace svr {

void setDesktopOwnerUid(int uid);
// -1 until it is set.
int desktopOwnerUid();

}  // namespace svr

#endif
