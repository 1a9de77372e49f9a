#include "libs/svr/UserPasswdCheck.h"

#include <memory>

#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/StringParameter.h"
#include "libs/svr/UacPamIpc.h"
#include "libs/svr/UpcEtcPasswdIpc.h"
#include "libs/svr/UpcPamIpc.h"
#include "libs/svr/unix/PamConversation.h"
#include "libs/svr/unix/RootHelperIpc.h"
#include "libs/svr/unix/UacPamDirect.h"
#include "libs/svr/unix/UpcEtcPasswdDirect.h"
#include "libs/svr/unix/UpcPamDirect.h"

namespace svr {

UserPasswdCheck* getUpcPam()
{
  if (io::MsgIpc* ipc = getRootHelperIpc()) {
    static std::unique_ptr<UpcPamIpc> form;
    if (!form)
      form.reset(new UpcPamIpc(ipc));
    return form.get();
  }
  static UpcPamDirect direct;
  direct.setService(pamApplicationName.getValue());
  direct.accountCheck = pamAccountCheck.getBool();
  return &direct;
}

UserPasswdCheck* getUpcEtcPasswd()
{
  if (io::MsgIpc* ipc = getRootHelperIpc()) {
    static std::unique_ptr<UpcEtcPasswdIpc> form;
    if (!form)
      form.reset(new UpcEtcPasswdIpc(ipc));
    return form.get();
  }
  static UpcEtcPasswdDirect direct;
  return &direct;
}

UserPasswdCheck* getUacPam()
{
  if (!pamAccountCheck.getBool())
    return nullptr;
  if (io::MsgIpc* ipc = getRootHelperIpc()) {
    static std::unique_ptr<UacPamIpc> form;
    if (!form)
      form.reset(new UacPamIpc(ipc));
    return form.get();
  }
  static UacPamDirect direct;
  direct.setService(pamApplicationName.getValue());
  return &direct;
}

}  // namespace svr
