// The coprocess's reader of "UpcPam": PAM authentication behind the
// blacklist.

#ifndef LIBS_SVR_UNIX_ROOTCOPROCESSUPCPAM_H
#define LIBS_SVR_UNIX_ROOTCOPROCESSUPCPAM_H

#include "libs/svr/unix/RootCoprocessUpc.h"
#include "libs/svr/unix/UpcPamDirect.h"

namespace svr {

class RootCoprocessUpcPam : public RootCoprocessUpc {
public:
  explicit RootCoprocessUpcPam(io::MsgIpc* channel);

  UpcPamDirect pam;
  // As the request gave them.
  plat::String requestedService;
  bool requestedAccountCheck;

protected:
  void readExtras(rdr::InStream* is) override;
  // The service selects which PAM stack runs as root, so only the
  // coprocess's own PamApplicationName is served; the account rules run
  // when the request or the coprocess's own PamAccountCheck asks for them.
  void checkRequest() override;
};

}  // namespace svr

#endif
