/*
 * Keeps the latest read and write interest of each handler, builds the select() sets from it and
 * moves ready handlers into pendingRead and pendingWrite, which processReady() then works through.
 */
#include "tests/lib1/io/support/SelectManager.h"

#include <sys/select.h>


namespace iotest {

bool SelectManager::interestChanged(io::FdHandler* h, bool read, bool write, bool readExtraA,
                                    bool readExtraB, bool other)
{
  interestCalls++;
  interests[h] = Interest{read, write};
  // The extra read flags are ignored, and a request for other is answered with false.
  return !other;
}

void SelectManager::runOnce(int ms)
{
  fd_set rfds, wfds;
  FD_ZERO(&rfds);
  FD_ZERO(&wfds);
  int maxFd = -1;
  for (io::FdHandler* h : registered) {
    auto it = interests.find(h);
    if (it == interests.end() || h->fd < 0)
      continue;
    if (it->second.read)
      FD_SET(h->fd, &rfds);
    if (it->second.write)
      FD_SET(h->fd, &wfds);
    if ((it->second.read || it->second.write) && h->fd > maxFd)
      maxFd = h->fd;
  }
  int next = timers.getNextTimeout();
  // A negative value leaves ms alone; a timer due in 3 cuts a wait of 10 to 3.
  if (next >= 0 && next < ms)
    ms = next;
  struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
  int n = select(maxFd + 1, &rfds, &wfds, nullptr, &tv);
  if (n > 0) {
    for (io::FdHandler* h : registered) {
      auto it = interests.find(h);
      if (it == interests.end() || h->fd < 0)
        continue;
      if (it->second.read && FD_ISSET(h->fd, &rfds))
        pendingRead.insert(h);
      if (it->second.write && FD_ISSET(h->fd, &wfds))
        pendingWrite.insert(h);
    }
  }
  processReady();
}

}  // namespace iotest
