// The opening of an RFB 5 exchange that the tests of authentication methods
// share: a server pipe and the test client, through the key exchange.

#ifndef TESTS_LIBS_RFB_SUPPORT_V5PIPE_H
#define TESTS_LIBS_RFB_SUPPORT_V5PIPE_H

#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfb/support/V5Client.h"

namespace testsupport {

// Starts the server connection of pipe (of version 5.0) and takes it, with
// client, through cipher suite 0x0202 and the test suite's key exchange to
// the server's offer of methods, which client has then received.
void toMethodOffer(ServerPipe& pipe, V5Client& client);

}  // namespace testsupport

#endif
