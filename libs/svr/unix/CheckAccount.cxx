/*
 * Runs the account rules on a name and treats absent rules as a pass.
 */
#include "libs/svr/unix/CheckAccount.h"

#include "lib1/plat/String.h"
#include "libs/svr/UserPasswdCheck.h"

namespace svr {

bool checkAccount(const char* user)
{
  try {
    UserPasswdCheck* rules = getUacPam();
    if (!rules)
      return true;
    // The check may replace the name, so it works on a copy, freed on both paths.
    char* name = plat::strDup(user);
    bool ok;
    try {
      ok = rules->check(name, "");
    } catch (...) {
      delete[] name;
      throw;
    }
    delete[] name;
    return ok;
  } catch (UserPasswdCheck::NotAvailable&) {
    return true;
  }
}

}  // namespace svr
