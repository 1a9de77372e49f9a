/*
 * Appends the PAM service name as the account-rules request's last string.
 */
#include "libs/svr/UacPamIpc.h"

#include "lib1/plat/StringParameter.h"
#include "libs/svr/PamParameters.h"

namespace svr {

void UacPamIpc::writeExtras(rdr::OutStream* os)
{
  os->writeString(pamApplicationName.getValue(), 0);
}

}  // namespace svr
