/*
 * Runs server and client in lockstep: each step sends client bytes and feeds the server's answer
 * straight back to the client.
 */
#include "tests/libs/rfb/support/V5Pipe.h"

namespace testsupport {

void toMethodOffer(ServerPipe& pipe, V5Client& client)
{
  auto send = [&](const std::vector<uint8_t>& bytes) {
    pipe.send(bytes);
    client.receive(pipe.takeOutput());
  };
  pipe.conn.start();
  // The server's version text isn't a framed message, so receive couldn't parse it.
  pipe.takeOutput();
  send(versionBytes(5, 0));
  send(client.cipherSuites({0x0202}, false));
  send(client.keyShare());
  // Sends what the client's core wrote while handling the server's share.
  send(client.takeOutput());
}

}  // namespace testsupport
