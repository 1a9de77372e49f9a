// The client side of a token exchange: the test initiator program, run with
// the test realm's credentials.

#ifndef TESTS_LIBS_SSO_SUPPORT_INITIATOR_H
#define TESTS_LIBS_SSO_SUPPORT_INITIATOR_H

#include <string>
#include <vector>

#include "tests/libs/sso/support/ChildProcess.h"
#include "tests/libs/sso/support/TestRealm.h"

namespace ssotest {

class Initiator {
public:
  // target: "service@host"; options: "dce", "nomutual".
  Initiator(const TestRealm& realm, const std::string& target,
            const std::vector<std::string>& options = {});

  // The next token for the acceptor. False when the initiator has none:
  // then done tells whether it is established, else error says why.
  bool next(std::vector<unsigned char>& token);
  // Hands the acceptor's reply token to the initiator.
  bool reply(const unsigned char* data, int len);

  bool done;
  std::string error;

private:
  ChildProcess child;
  bool started;
};

// The first token of a fresh exchange with target; fails the calling test
// when there is none.
std::vector<unsigned char> firstToken(const TestRealm& realm, const std::string& target,
                                      const std::vector<std::string>& options = {});

}  // namespace ssotest

#endif
