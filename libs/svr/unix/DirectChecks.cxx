#include "libs/svr/unix/DirectChecks.h"

#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/StringParameter.h"
#include "libs/svr/PamParameters.h"
#include "libs/svr/UserPasswdCheck.h"
#include "libs/svr/unix/UacPamDirect.h"
#include "libs/svr/unix/UpcEtcPasswdDirect.h"
#include "libs/svr/unix/UpcPamDirect.h"

namespace svr {

namespace {

// The settings are taken again at every call, so that a changed parameter
// applies to the next check.
UserPasswdCheck* upcPamDirect()
{
  static UpcPamDirect direct;
  direct.setService(pamApplicationName.getValue());
  direct.accountCheck = pamAccountCheck.getBool();
  return &direct;
}

UserPasswdCheck* upcEtcPasswdDirect()
{
  static UpcEtcPasswdDirect direct;
  return &direct;
}

UserPasswdCheck* uacPamDirect()
{
  static UacPamDirect direct;
  direct.setService(pamApplicationName.getValue());
  return &direct;
}

const DirectChecks forms = {upcPamDirect, upcEtcPasswdDirect, uacPamDirect};

}  // namespace

void useDirectChecks()
{
  setDirectChecks(&forms);
}

}  // namespace svr
