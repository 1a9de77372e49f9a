// A credential verifier over a small table of accounts, for tests: it asks
// for what the test says, remembers what it was given, and can be told to
// fail with an error instead of answering.

#ifndef TESTS_LIBS_RFBSEC_SUPPORT_ACCOUNTVERIFIER_H
#define TESTS_LIBS_RFBSEC_SUPPORT_ACCOUNTVERIFIER_H

#include <map>
#include <memory>
#include <string>

#include "lib1/plat/Exception.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/UserPasswdVerifier.h"

namespace testsupport {

// A session that allows access and carries the accepted user name.
class NamedSession : public rfb::SSession {
public:
  explicit NamedSession(const char* user);
  bool accessAllowed() override { return true; }
};

class AccountVerifier : public rfbsec::UserPasswdVerifier {
public:
  // Accounts "alice" ("wonderland") and "bob" ("builder"); a test that
  // asks for no user name adds the account "".
  AccountVerifier();
  bool usernameRequired(rfb::SConnection* conn) override { return needUser; }
  bool passwordRequired(rfb::SConnection* conn) override { return needPassword; }
  rfb::SSession* verify(rfb::SConnection* conn, const char* user, const char* password) override;

  std::map<std::string, std::string> accounts;
  bool needUser = true;
  bool needPassword = true;
  // Thrown by verify when set.
  std::unique_ptr<plat::Exception> error;
  // What verify was last given, and how often it ran.
  std::string lastUser;
  std::string lastPassword;
  int calls = 0;
};

}  // namespace testsupport

#endif
