// The coprocess's reader of "UacPam": the PAM account rules alone, without
// the blacklist.

#ifndef LIBS_SVR_UNIX_ROOTCOPROCESSUACPAM_H
#define LIBS_SVR_UNIX_ROOTCOPROCESSUACPAM_H

#include "libs/svr/unix/RootCoprocessUpc.h"
#include "libs/svr/unix/UacPamDirect.h"

namespace svr {

class RootCoprocessUacPam : public RootCoprocessUpc {
public:
  explicit RootCoprocessUacPam(io::MsgIpc* channel);

  UacPamDirect pam;
  plat::String requestedService;

protected:
  void readExtras(rdr::InStream* is) override;
  // Only the coprocess's own PamApplicationName is served.
  void checkRequest() override;
};

}  // namespace svr

#endif
