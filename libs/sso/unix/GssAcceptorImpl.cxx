#include "libs/sso/unix/GssAcceptorImpl.h"

#include <memory>

#include "libs/sso/unix/GaiDirect.h"
#include "libs/sso/unix/GaiIpc.h"
#include "libs/svr/unix/RootHelperIpc.h"

namespace sso {

GssAcceptorImpl* getGssAcceptorImpl()
{
  static std::unique_ptr<GssAcceptorImpl> impl;
  if (!impl) {
    io::MsgIpc* link = svr::getRootHelperIpc();
    if (link)
      impl.reset(new GaiIpc(link));
    else
      impl.reset(new GaiDirect());
  }
  return impl.get();
}

}  // namespace sso
