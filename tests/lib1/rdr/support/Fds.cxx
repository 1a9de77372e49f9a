/*
 * Supplies socket pairs and monotonic time for stream tests. The counting clock works through a
 * process-wide hook and counter, so only one should live at a time.
 */
#include "tests/lib1/rdr/support/Fds.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "lib1/plat/Time.h"

namespace rdrtest {

SocketPair::SocketPair()
{
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0) {
    std::perror("socketpair");
    std::abort();
  }
}

SocketPair::~SocketPair()
{
  closeEnd(0);
  closeEnd(1);
}

void SocketPair::closeEnd(int i)
{
  // The -1 marks an end as closed, so the destructor does not close a descriptor twice after a
  // test closed it early.
  if (fd[i] >= 0)
    close(fd[i]);
  fd[i] = -1;
}

void setNonBlocking(int fd)
{
  // The flags are read first so that the others survive.
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

long long nowMs()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

namespace {

int clockReadings = 0;

plat::Time countedReading(plat::Time, bool*)
{
  clockReadings++;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are divided by 100 to add them as 100 ns ticks.
  return ts.tv_sec * plat::ticksPerSecond + ts.tv_nsec / 100;
}

}  // namespace

CountedClock::CountedClock()
{
  clockReadings = 0;
  plat::monotonicClockHook = countedReading;
}

CountedClock::~CountedClock()
{
  plat::monotonicClockHook = nullptr;
}

int CountedClock::readings() const
{
  return clockReadings;
}

}  // namespace rdrtest
