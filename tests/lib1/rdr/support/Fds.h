// Descriptor fixtures for the descriptor stream tests: socket pairs and a
// clock to time them by.

#ifndef TESTS_LIB1_RDR_SUPPORT_FDS_H
#define TESTS_LIB1_RDR_SUPPORT_FDS_H

namespace rdrtest {

// A connected stream socket pair, closed on destruction unless released.
struct SocketPair {
  SocketPair();
  ~SocketPair();
  void closeEnd(int i);

  int fd[2];
};

void setNonBlocking(int fd);

// Milliseconds of the monotonic clock.
long long nowMs();

}  // namespace rdrtest

#endif
