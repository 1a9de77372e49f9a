// The Ipc form of the password-file check: "UpcEtcPasswd".

#ifndef LIBS_SVR_UPCETCPASSWDIPC_H
#define LIBS_SVR_UPCETCPASSWDIPC_H

#include "libs/svr/UpcIpc.h"
#include "libs/svr/UpcStatus.h"

namespace svr {

class UpcEtcPasswdIpc : public UpcIpc {
public:
  explicit UpcEtcPasswdIpc(io::MsgIpc* channel) : UpcIpc(channel, upcEtcPasswdMsg) {}
};

}  // namespace svr

#endif
