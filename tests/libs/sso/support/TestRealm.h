// A private Kerberos realm on loopback: configuration, database, principals
// and key tables in a temporary directory, and a KDC on a free port, all
// gone again when the object is.
//
// Principals: the user "alice" (with a ticket in the realm's ticket cache),
// the service "host/sso.test", whose key is in hostKeytab, and the service
// "host/other.test", whose key is in no key table of the acceptor.

#ifndef TESTS_LIBS_SSO_SUPPORT_TESTREALM_H
#define TESTS_LIBS_SSO_SUPPORT_TESTREALM_H

#include <memory>
#include <string>
#include <vector>

#include "tests/libs/sso/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace ssotest {

class TestRealm {
public:
  static const char* const name;

  TestRealm() : port(0) {}
  ~TestRealm();
  TestRealm(const TestRealm&) = delete;
  TestRealm& operator=(const TestRealm&) = delete;

  // Builds the realm and starts its KDC; false with error set on failure.
  bool start(std::string& error);

  // The environment of a client of the realm: its configuration and its
  // ticket cache.
  std::vector<std::string> clientEnv() const;
  // The text of every log that the realm's programs wrote.
  std::string logs() const;

  std::string dir;
  std::string krb5Conf;
  std::string hostKeytab;
  std::string ccache;
  int port;

private:
  bool admin(const std::string& query);

  // Declared first: the KDC ends before its directory goes.
  std::unique_ptr<testsupport::TempDir> temp;
  ChildProcess kdc;
  std::string log;
};

}  // namespace ssotest

#endif
