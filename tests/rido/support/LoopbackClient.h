// A TCP client on the loopback that speaks raw bytes, for tests of the
// stand-in core's RFB front. Every read waits at most 20 s.

#ifndef TESTS_RIDO_SUPPORT_LOOPBACKCLIENT_H
#define TESTS_RIDO_SUPPORT_LOOPBACKCLIENT_H

#include <memory>
#include <string>

#include "tests/rido/support/FakeCoprocess.h"

namespace ridotest {

Bytes text(const std::string& s);
Bytes u16(unsigned v);
Bytes u32(uint32_t v);

class LoopbackClient {
public:
  explicit LoopbackClient(int port);
  // Takes over a connected socket, blocking or not.
  static std::unique_ptr<LoopbackClient> adopt(int fd);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // False when the server has gone.
  bool send(const Bytes& b);
  // Exactly n bytes, or fewer when the server closed or went silent.
  Bytes read(size_t n);
  // True when the server closes the connection with nothing more to read.
  bool closedByServer();
  void closeNow();

  int fd;
  bool connected;

private:
  LoopbackClient() : fd(-1), connected(false) {}
};

// The port of the report line "rfb: listening on 127.0.0.1::PORT"; 0 when
// the line is not one.
int listeningPort(const std::string& line);

}  // namespace ridotest

#endif
