/*
 * Asks PAM for the account decision alone, in a PamConversation built anew for each call from the
 * current service.
 */
#include "libs/svr/unix/UacPamDirect.h"

#include "libs/svr/unix/PamConversation.h"
#include "libs/svr/unix/PlainUserName.h"

namespace svr {

bool UacPamDirect::check(char*& user, const char*)
{
  if (!isPlainUserName(user))
    return false;
  PamConversation pam(service.get(), user);
  return pam.accountOnly();
}

void UacPamDirect::setService(const char* s)
{
  if (plat::strCompare(s, service.get()) != 0)
    service = s;
}

}  // namespace svr
