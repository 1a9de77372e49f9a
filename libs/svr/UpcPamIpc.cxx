/*
 * Appends the PAM service name, then the account check as one byte, 1 or 0.
 */
#include "libs/svr/UpcPamIpc.h"

#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/StringParameter.h"
#include "libs/svr/PamParameters.h"

namespace svr {

void UpcPamIpc::writeExtras(rdr::OutStream* os)
{
  os->writeString(pamApplicationName.getValue(), 0);
  os->writeU8(pamAccountCheck.getBool() ? 1 : 0);
}

}  // namespace svr
