/*
 * Defines the two PAM settings as global parameter objects. Objects in one unit are constructed in
 * order of definition, so svrTexts exists before either parameter is built.
 */
#include "libs/svr/PamParameters.h"

#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/StringParameter.h"
#include "libs/svr/SvrMessages.h"

namespace svr {

namespace {

// The descriptions are among the server texts.
svrMessages svrTexts;

}  // namespace

plat::StringParameter pamApplicationName("PamApplicationName",
                                         plat::DescKey("svr_param_pam_applname"), "roridivez");
plat::BoolParameter pamAccountCheck("PamAccountCheck", plat::DescKey("svr_param_pam_accountcheck"),
                                    true);

}  // namespace svr
