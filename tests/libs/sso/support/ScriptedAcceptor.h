// A stand-in acceptor factory for the single sign-on exchanges (tests and
// the fuzz target): no GSSAPI library, each client token is a script.
//
//   "more:<reply>"          no session yet; reply token <reply> (may be empty)
//   "ok:<user>[:<reply>]"   a session for <user> that allows access
//   "deny:<user>"           a session for <user> that refuses access
//   "fail"                  a failure of the package (plat::Exception)
//   "refuse"                a refused login (rfb::AuthFailure)
// Any other token, the empty one included, is "more:" with no reply. A user
// name that holds a zero byte is a failure of the package, as it is with
// the GSSAPI binding.

#ifndef TESTS_LIBS_SSO_SUPPORT_SCRIPTEDACCEPTOR_H
#define TESTS_LIBS_SSO_SUPPORT_SCRIPTEDACCEPTOR_H

#include <set>
#include <string>
#include <vector>

#include "libs/sso/Acceptor.h"
#include "libs/sso/AcceptorFactory.h"

namespace ssotest {

class ScriptedAcceptorFactory : public sso::AcceptorFactory {
public:
  std::vector<plat::String> getPackages() override;
  // Raises "Unknown package" for names not in packages, and "cannot start
  // <name>" for those in broken.
  sso::Acceptor* createAcceptor(const char* package) override;

  std::vector<std::string> packages{"Kerberos"};
  std::set<std::string> broken;
  // Announced by every acceptor; "" announces none.
  std::string principal = "HOST/sso.test";

  // What happened, one line each: "create <name>", "token <name> <bytes>",
  // "delete <name>".
  std::vector<std::string> events;
  int live = 0;
};

}  // namespace ssotest

#endif
