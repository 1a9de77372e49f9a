// The root coprocess's loop: one message at a time, and the timers of the
// thread (idle security phases, answers held back for PAM's failure delay)
// between messages.
//
// The loop waits on the channel's descriptor until the next timer is due;
// a message that has begun is then read to its end as before, its streams
// waiting on the descriptor for the rest.

#ifndef RIDO_COPROCESSLOOP_H
#define RIDO_COPROCESSLOOP_H

#include "lib1/plat/TimerManager.h"

namespace io {
class MsgIpc;
}

class CoprocessLoop {
public:
  // The channel's transport must be a descriptor transport. The loop's
  // timer manager becomes the thread's: create it before whatever starts
  // timers, and destroy it after them.
  explicit CoprocessLoop(io::MsgIpc* channel);
  CoprocessLoop(const CoprocessLoop&) = delete;
  CoprocessLoop& operator=(const CoprocessLoop&) = delete;

  // Fires the due timers, then waits for input at most until the next
  // timer, or maxWaitMs when that comes first (negative: no limit), and
  // handles one message when one has come. Failures of the message or of a
  // timer pass to the caller.
  void step(int maxWaitMs = -1);

  plat::TimerManager timers;

private:
  io::MsgIpc* channel;
};

#endif
