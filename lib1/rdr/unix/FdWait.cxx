/*
 * Blocks in select() on one descriptor. The set and the timeval are rebuilt on each pass because
 * select() may change both, and the time spent is deducted so that signals do not restart the full
 * wait.
 */
#include "lib1/rdr/unix/FdWait.h"

#include <sys/select.h>

#include <algorithm>
#include <cerrno>

#include "lib1/plat/Exception.h"
#include "lib1/plat/Time.h"
#include "lib1/rdr/TimedOut.h"

namespace rdr {
namespace detail {

void waitForFd(int fd, bool forWrite, int timeoutMs)
{
  // FD_SET on such a descriptor would write outside the set.
  if (fd >= FD_SETSIZE)
    throw plat::SystemException("select", EMFILE);
  int remaining = timeoutMs;
  for (;;) {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    struct timeval tv;
    tv.tv_sec = remaining / 1000;
    tv.tv_usec = (remaining % 1000) * 1000;
    plat::Time before = plat::timeMonotonic();
    int n = select(fd + 1, forWrite ? nullptr : &fds, forWrite ? &fds : nullptr, nullptr,
                   remaining < 0 ? nullptr : &tv);
    int err = errno;
    if (n > 0)
      return;
    if (n < 0 && err != EINTR)
      throw plat::SystemException("select", err);
    if (remaining >= 0) {
      plat::Time elapsed = (plat::timeMonotonic() - before) / plat::ticksPerMs;
      // Kept within 0 to remaining, since a negative remaining would mean no limit: 60 ms measured
      // with 50 left deducts 50.
      elapsed = std::min<plat::Time>(std::max<plat::Time>(elapsed, 0), remaining);
      remaining -= static_cast<int>(elapsed);
    }
    if (n == 0)
      throw plat::TimedOut();
  }
}

}  // namespace detail
}  // namespace rdr
