// The Ipc form of PAM authentication: "UpcPam" with the sending process's
// PamApplicationName and PamAccountCheck.

#ifndef LIBS_SVR_UPCPAMIPC_H
#define LIBS_SVR_UPCPAMIPC_H

#include "libs/svr/UpcIpc.h"
#include "libs/svr/UpcStatus.h"

namespace svr {

class UpcPamIpc : public UpcIpc {
public:
  explicit UpcPamIpc(io::MsgIpc* channel) : UpcIpc(channel, upcPamMsg) {}

protected:
  void writeExtras(rdr::OutStream* os) override;
};

}  // namespace svr

#endif
