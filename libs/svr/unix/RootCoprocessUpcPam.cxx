/*
 * Keeps the two fields after the password, a service name and a flag byte, in members and applies
 * them to the PAM check only once the service name has matched.
 */
#include "libs/svr/unix/RootCoprocessUpcPam.h"

#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/StringParameter.h"
#include "lib1/rdr/InStream.h"
#include "libs/svr/UpcStatus.h"
#include "libs/svr/unix/PamConversation.h"

namespace svr {

RootCoprocessUpcPam::RootCoprocessUpcPam(io::MsgIpc* channel)
  : RootCoprocessUpc(channel, upcPamMsg, &pam, true), requestedAccountCheck(false)
{
}

void RootCoprocessUpcPam::readExtras(rdr::InStream* is)
{
  requestedService.adopt(is->readString(upcRequestMaxLength));
  requestedAccountCheck = is->readU8() != 0;
}

void RootCoprocessUpcPam::checkRequest()
{
  const char* own = pamApplicationName.getValue();
  if (plat::strCompare(requestedService.get(), own) != 0)
    throw plat::Exception(1, "Refused PAM application name '%s'", requestedService.get());
  pam.setService(own);
  // A request can switch the account rules on but not off: a flag of 0 still leaves them to the
  // parameter.
  pam.accountCheck = requestedAccountCheck || pamAccountCheck.getBool();
}

}  // namespace svr
