/*
 * Chooses the form of each check. With a coprocess link a factory returns an Ipc form, built on
 * first use and then reused; otherwise it asks the table stored by setDirectChecks.
 */
#include "libs/svr/UserPasswdCheck.h"

#include <memory>

#include "lib1/plat/BoolParameter.h"
#include "libs/svr/PamParameters.h"
#include "libs/svr/UacPamIpc.h"
#include "libs/svr/UpcEtcPasswdIpc.h"
#include "libs/svr/UpcPamIpc.h"
#include "libs/svr/unix/RootHelperIpc.h"

namespace svr {

namespace {

const DirectChecks* directChecks = nullptr;

const DirectChecks& direct()
{
  // A process with neither a link nor a table fails loudly here instead of refusing the user.
  if (!directChecks)
    throw plat::Exception("No coprocess link for the password checks");
  return *directChecks;
}

}  // namespace

void setDirectChecks(const DirectChecks* forms)
{
  directChecks = forms;
}

UserPasswdCheck* getUpcPam()
{
  if (io::MsgIpc* ipc = getRootHelperIpc()) {
    static std::unique_ptr<UpcPamIpc> form;
    if (!form)
      form.reset(new UpcPamIpc(ipc));
    return form.get();
  }
  return direct().upcPam();
}

UserPasswdCheck* getUpcEtcPasswd()
{
  if (io::MsgIpc* ipc = getRootHelperIpc()) {
    static std::unique_ptr<UpcEtcPasswdIpc> form;
    if (!form)
      form.reset(new UpcEtcPasswdIpc(ipc));
    return form.get();
  }
  return direct().upcEtcPasswd();
}

UserPasswdCheck* getUacPam()
{
  // Tested before the link and the table, so with the parameter off this returns null and never
  // throws for a missing link.
  if (!pamAccountCheck.getBool())
    return nullptr;
  if (io::MsgIpc* ipc = getRootHelperIpc()) {
    static std::unique_ptr<UacPamIpc> form;
    if (!form)
      form.reset(new UacPamIpc(ipc));
    return form.get();
  }
  return direct().uacPam();
}

}  // namespace svr
