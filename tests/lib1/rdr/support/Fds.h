// Descriptor fixtures for the descriptor stream tests: socket pairs and peer
// processes.

#ifndef TESTS_LIB1_RDR_SUPPORT_FDS_H
#define TESTS_LIB1_RDR_SUPPORT_FDS_H

#include <sys/types.h>

#include <functional>

namespace rdrtest {

// A connected stream socket pair, closed on destruction unless released.
struct SocketPair {
  SocketPair();
  ~SocketPair();
  void closeEnd(int i);

  int fd[2];
};

void setNonBlocking(int fd);

// Runs body in a forked child, which exits with body's result; exceptions
// and crashes in the child show as a non-zero status.
pid_t forkChild(const std::function<int()>& body);
// The child's exit status, or 128 + the signal that ended it.
int waitChild(pid_t pid);

// Milliseconds of the monotonic clock.
long long nowMs();

}  // namespace rdrtest

#endif
