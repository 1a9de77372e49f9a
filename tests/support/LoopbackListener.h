// A listening TCP socket on the loopback for tests that start a client in
// another process and serve its connection in the test.

#ifndef TESTS_SUPPORT_LOOPBACKLISTENER_H
#define TESTS_SUPPORT_LOOPBACKLISTENER_H

namespace testsupport {

// Bound to 127.0.0.1 on a port of the kernel's choice; a socket that cannot
// be set up is a test failure (and port is then 0).
class LoopbackListener {
public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The client's connection (close-on-exec), or -1 when none came within
  // seconds.
  int accept(int seconds);

  int fd;
  int port;
};

}  // namespace testsupport

#endif
