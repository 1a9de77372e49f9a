/*
 * Checks a login and turns acceptance into a session. verify passes its own copy of the user name
 * through the blacklist to systemCheck, and the name that comes back goes into the new session.
 */
#include "libs/svr/unix/RootSecUpv.h"

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "libs/svr/SSession.h"
#include "libs/svr/unix/DesktopOwner.h"
#include "libs/svr/unix/SyslogAuth.h"

namespace svr {

namespace {

int storedOwner()
{
  int uid = desktopOwnerUid();
  if (uid < 0)
    throw plat::Exception("Desktop owner not set");
  return uid;
}

}  // namespace

// systemCheck is declared before blacklistCheck, so it exists before its address is taken and
// outlives the wrapper that points to it.
RootSecUpv::RootSecUpv() : blacklistCheck(storedOwner(), &systemCheck) {}

bool RootSecUpv::usernameRequired(rfb::SConnection*)
{
  return true;
}

bool RootSecUpv::passwordRequired(rfb::SConnection*)
{
  return true;
}

rfb::SSession* RootSecUpv::verify(rfb::SConnection*, const char* user, const char* password)
{
  // The check may swap the text for the name that the system reports.
  char* name = plat::strDup(user);
  bool accepted;
  try {
    accepted = blacklistCheck.check(name, password);
  } catch (...) {
    // The check takes name by reference, so this frees whichever buffer it left there.
    delete[] name;
    throw;
  }
  if (!accepted) {
    delete[] name;
    syslogAuth("authentication failure");
    return nullptr;
  }
  syslogAuth("user %s authenticated", name);
  SSession* session = new SSession();
  session->name = name;
  session->permissions = Permissions("d");
  return session;
}

}  // namespace svr
