// The Ipc form of the PAM account rules: "UacPam" with the sending
// process's PamApplicationName.

#ifndef LIBS_SVR_UACPAMIPC_H
#define LIBS_SVR_UACPAMIPC_H

#include "libs/svr/UpcIpc.h"
#include "libs/svr/UpcStatus.h"

namespace svr {

class UacPamIpc : public UpcIpc {
public:
  explicit UacPamIpc(io::MsgIpc* channel) : UpcIpc(channel, uacPamMsg) {}

protected:
  void writeExtras(rdr::OutStream* os) override;
};

}  // namespace svr

#endif
