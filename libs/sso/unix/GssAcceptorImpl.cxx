/*
 * Chooses the process's acceptor on the first request, preferring the link to the root helper over
 * a registered maker, and hands out the same object from then on.
 */
#include "libs/sso/unix/GssAcceptorImpl.h"

#include <memory>

#include "lib1/plat/Exception.h"
#include "libs/sso/unix/GaiIpc.h"
#include "libs/svr/unix/RootHelperIpc.h"

namespace sso {

namespace {

GssAcceptorImpl* (*directMaker)() = nullptr;

}  // namespace

void setGaiDirectMaker(GssAcceptorImpl* (*maker)())
{
  directMaker = maker;
}

GssAcceptorImpl* getGssAcceptorImpl()
{
  static std::unique_ptr<GssAcceptorImpl> impl;
  // impl stays empty when the choice below throws, so a later call chooses afresh.
  if (!impl) {
    io::MsgIpc* link = svr::getRootHelperIpc();
    if (link)
      impl.reset(new GaiIpc(link));
    else if (directMaker)
      impl.reset(directMaker());
    else
      throw plat::Exception("No coprocess link for single sign-on");
  }
  return impl.get();
}

}  // namespace sso
