/*
 * Chains two checks in one call: a PAM result returns straight from the try block, and only the
 * NotAvailable handler falls through to the password file.
 */
#include "libs/svr/unix/UpcUnix.h"

#include "lib1/plat/LogWriter.h"

namespace svr {

namespace {

plat::LogWriter vlog("UpcUnix");

}  // namespace

bool UpcUnix::check(char*& user, const char* password)
{
  vlog.debug("trying PAM authentication");
  try {
    return getUpcPam()->check(user, password);
  } catch (UserPasswdCheck::NotAvailable& e) {
    vlog.error("PAM missing: %s", e.text);
  }
  vlog.debug("using EtcPasswd authentication");
  return getUpcEtcPasswd()->check(user, password);
}

}  // namespace svr
