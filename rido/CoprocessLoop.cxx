/*
 * Alternates timer work with channel messages, handling at most one message per step.
 */
#include "rido/CoprocessLoop.h"

#include <poll.h>

#include <cerrno>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/plat/Exception.h"

CoprocessLoop::CoprocessLoop(io::MsgIpc* channel) : timers(false), channel(channel) {}

void CoprocessLoop::step(int maxWaitMs)
{
  int wait = timers.processTimers();
  // With maxWaitMs 50, no timer (-1) gives 50, a timer due in 20 gives 20.
  if (maxWaitMs >= 0 && (wait < 0 || wait > maxWaitMs))
    wait = maxWaitMs;
  // Bytes of the next message may have come with the last one.
  if (!channel->inputBuffered()) {
    pollfd p = {channel->getIo()->fdIo()->getFd(), POLLIN, 0};
    int n = poll(&p, 1, wait);
    if (n < 0 && errno != EINTR)
      throw plat::SystemException("poll", errno);
    // A timeout or signal ends the step, so the next one recomputes the timers.
    if (n <= 0)
      return;
  }
  channel->readMessage();
}
