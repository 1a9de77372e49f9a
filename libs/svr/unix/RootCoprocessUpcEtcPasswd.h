// The coprocess's reader of "UpcEtcPasswd": the password-file check behind
// the blacklist.

#ifndef LIBS_SVR_UNIX_ROOTCOPROCESSUPCETCPASSWD_H
#define LIBS_SVR_UNIX_ROOTCOPROCESSUPCETCPASSWD_H

#include "libs/svr/UpcStatus.h"
#include "libs/svr/unix/RootCoprocessUpc.h"
#include "libs/svr/unix/UpcEtcPasswdDirect.h"

namespace svr {

class RootCoprocessUpcEtcPasswd : public RootCoprocessUpc {
public:
  explicit RootCoprocessUpcEtcPasswd(io::MsgIpc* channel)
    : RootCoprocessUpc(channel, upcEtcPasswdMsg, &etcPasswd, true)
  {
  }

  UpcEtcPasswdDirect etcPasswd;
};

}  // namespace svr

#endif
