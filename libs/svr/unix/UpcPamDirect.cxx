/*
 * Runs one PAM authentication per call with the current service and accountCheck, and reports
 * PAM's name for the user through the reference.
 */
#include "libs/svr/unix/UpcPamDirect.h"

#include "libs/svr/unix/PamConversation.h"
#include "libs/svr/unix/PlainUserName.h"

namespace svr {

bool UpcPamDirect::check(char*& user, const char* password)
{
  if (!isPlainUserName(user))
    return false;
  PamConversation pam(service.get(), user);
  if (!pam.authenticate(password, accountCheck))
    return false;
  // This text is owned here: it is either freed or takes the place of user.
  char* settled = pam.getUser();
  if (plat::strCompare(settled, user) == 0) {
    delete[] settled;
  } else {
    delete[] user;
    user = settled;
  }
  return true;
}

void UpcPamDirect::setService(const char* s)
{
  if (plat::strCompare(s, service.get()) != 0)
    service = s;
}

}  // namespace svr
