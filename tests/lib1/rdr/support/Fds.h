// Descriptor fixtures for the descriptor stream tests: socket pairs and
// clocks to time them by.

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

// While it lives, the monotonic clock that the streams read is the real one
// with its readings counted. A stream's wait reads it before each select()
// and again after one that timed out or was interrupted, so the count tells
// how many pauses a wait made, however long a loaded machine made them.
class CountedClock {
public:
  CountedClock();
  ~CountedClock();
  int readings() const;
};

}  // namespace rdrtest

#endif
