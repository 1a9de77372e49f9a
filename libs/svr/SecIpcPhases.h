// The security phases that one channel of the root coprocess runs at a
// time, so that what unauthenticated clients cost root stays bounded: at
// most a fixed number of live phases, each closed when it has had no
// client bytes for too long, and the one idle longest closed to make room
// for a new request.
//
// A phase whose answer is held back (a refused login waiting out PAM's
// failure delay) has finished: it neither counts against the cap nor
// times out, and ends by itself when its delay has passed.

#ifndef LIBS_SVR_SECIPCPHASES_H
#define LIBS_SVR_SECIPCPHASES_H

#include <list>

#include "lib1/plat/Time.h"
#include "lib1/plat/Timer.h"

namespace svr {

class SecIpcSConn;

class SecIpcPhases : private plat::Timer::Callback {
public:
  // The idle time-out runs on the calling thread's timer manager, when it
  // has one.
  explicit SecIpcPhases(int maxLive, int idleMs);
  // The phases still running forget the registry; they are not deleted.
  ~SecIpcPhases() override;
  SecIpcPhases(const SecIpcPhases&) = delete;
  SecIpcPhases& operator=(const SecIpcPhases&) = delete;

  // Before a new phase starts: at the cap, the phase idle longest is
  // closed.
  void makeRoom();

  // The phases call these about themselves.
  void add(SecIpcSConn* phase);
  void remove(SecIpcSConn* phase);
  // The phase has had client bytes.
  void active(SecIpcSConn* phase);
  // The phase's answer is held: it leaves the live phases.
  void hold(SecIpcSConn* phase);
  // Its answer has gone and the phase goes on: it is live again.
  void resume(SecIpcSConn* phase);

  // Whether the thread has a timer manager, which the idle time-out and a
  // held answer need; without one neither happens.
  static bool timed();

  // Live phases, idle longest first.
  const std::list<SecIpcSConn*>& live() const { return phases; }

  const int maxLive;
  const int idleMs;

private:
  bool timeout(plat::Timer* timer) override;
  void schedule();

  std::list<SecIpcSConn*> phases;
  std::list<SecIpcSConn*> held;
  plat::Timer idleTimer;
};

}  // namespace svr

#endif
