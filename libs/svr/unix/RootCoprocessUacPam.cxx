/*
 * Reads the service name that follows the password and gives the account check a service only once
 * that name equals the coprocess's own setting.
 */
#include "libs/svr/unix/RootCoprocessUacPam.h"

#include "lib1/plat/StringParameter.h"
#include "lib1/rdr/InStream.h"
#include "libs/svr/UpcStatus.h"
#include "libs/svr/unix/PamConversation.h"

namespace svr {

RootCoprocessUacPam::RootCoprocessUacPam(io::MsgIpc* channel)
  : RootCoprocessUpc(channel, uacPamMsg, &pam, false)
{
}

void RootCoprocessUacPam::readExtras(rdr::InStream* is)
{
  requestedService.adopt(is->readString(upcRequestMaxLength));
}

void RootCoprocessUacPam::checkRequest()
{
  const char* own = pamApplicationName.getValue();
  if (plat::strCompare(requestedService.get(), own) != 0)
    throw plat::Exception(1, "Refused PAM application name '%s'", requestedService.get());
  // The base runs the check right after this returns, with the service set here.
  pam.setService(own);
}

}  // namespace svr
