// A private Kerberos realm on loopback: configuration, database, principals
// and key tables in a temporary directory, and a KDC on a free port, all
// gone again when the object is.
//
// Principals: the user "alice" (with a ticket in the realm's ticket cache),
// the service "host/sso.test", whose key is in hostKeytab, and the service
// "host/other.test", whose key is in no key table of the acceptor.

#ifndef TESTS_LIBS_SSO_SUPPORT_TESTREALM_H
#define TESTS_LIBS_SSO_SUPPORT_TESTREALM_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/libs/sso/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace ssotest {

class TestRealm {
public:
  static const char* const name;

  // A port that is free for both UDP and TCP on loopback right now, 0 when
  // none is found. Another process may take it before the KDC binds it.
  static int freePort();

  TestRealm() : port(0), pickPort(freePort) {}
  ~TestRealm();
  TestRealm(const TestRealm&) = delete;
  TestRealm& operator=(const TestRealm&) = delete;

  // Builds the realm and starts its KDC; false with error set on failure.
  // When the KDC does not come up on the port picked, it is started again
  // on another, a few times.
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
  // Where start takes each port it tries; a test may hand out a taken one.
  std::function<int()> pickPort;

private:
  bool admin(const std::string& query);
  // The configuration of the realm with its KDC on port.
  bool writeConfiguration();
  // Starts the KDC on port and waits until it hands out a ticket; why it
  // did not otherwise.
  bool startKdc(std::string& why);

  // Declared first: the KDC ends before its directory goes.
  std::unique_ptr<testsupport::TempDir> temp;
  ChildProcess kdc;
  std::string log;
};

}  // namespace ssotest

#endif
