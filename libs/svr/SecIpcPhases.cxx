#include "libs/svr/SecIpcPhases.h"

#include <algorithm>
#include <climits>

#include "lib1/plat/LogWriter.h"
#include "lib1/plat/TimerManager.h"
#include "libs/svr/SecIpcSConn.h"

namespace svr {

namespace {

plat::LogWriter vlog("SecIpcPhases");

}  // namespace

SecIpcPhases::SecIpcPhases(int maxLive, int idleMs)
  : maxLive(maxLive), idleMs(idleMs), idleTimer{0, 0, this, nullptr}
{
}

SecIpcPhases::~SecIpcPhases()
{
  idleTimer.stop();
  for (SecIpcSConn* phase : phases)
    phase->phases = nullptr;
  for (SecIpcSConn* phase : held)
    phase->phases = nullptr;
}

bool SecIpcPhases::timed()
{
  return plat::TimerManager::threadInstanceIfAny() != nullptr;
}

void SecIpcPhases::makeRoom()
{
  while (!phases.empty() && static_cast<int>(phases.size()) >= maxLive) {
    vlog.info("%d security phases under way: closing the one idle longest",
              static_cast<int>(phases.size()));
    // It removes itself.
    phases.front()->endUnasked("Too many connections in their security phase");
  }
}

void SecIpcPhases::add(SecIpcSConn* phase)
{
  phase->lastActive = plat::timeMonotonic();
  phases.push_back(phase);
  if (phases.size() == 1)
    schedule();
}

void SecIpcPhases::remove(SecIpcSConn* phase)
{
  bool wasFirst = !phases.empty() && phases.front() == phase;
  phases.remove(phase);
  held.remove(phase);
  if (wasFirst)
    schedule();
}

void SecIpcPhases::active(SecIpcSConn* phase)
{
  phase->lastActive = plat::timeMonotonic();
  auto at = std::find(phases.begin(), phases.end(), phase);
  if (at == phases.end())
    return;
  // The timer still aims at the old first phase's time; when it fires
  // early it aims again.
  phases.splice(phases.end(), phases, at);
}

void SecIpcPhases::hold(SecIpcSConn* phase)
{
  remove(phase);
  held.push_back(phase);
}

void SecIpcPhases::resume(SecIpcSConn* phase)
{
  held.remove(phase);
  add(phase);
}

void SecIpcPhases::schedule()
{
  if (phases.empty() || !timed()) {
    idleTimer.stop();
    return;
  }
  plat::Time due = phases.front()->lastActive + plat::Time(idleMs) * plat::ticksPerMs;
  plat::Time left = due - plat::timeMonotonic();
  if (left < 0)
    left = 0;
  plat::Time ms = (left + plat::ticksPerMs - 1) / plat::ticksPerMs;
  idleTimer.start(static_cast<int>(std::min<plat::Time>(ms, INT_MAX)));
}

bool SecIpcPhases::timeout(plat::Timer*)
{
  plat::Time now = plat::timeMonotonic();
  plat::Time idle = plat::Time(idleMs) * plat::ticksPerMs;
  while (!phases.empty() && now - phases.front()->lastActive >= idle) {
    vlog.info("Closing a security phase without client bytes for %d s", idleMs / 1000);
    phases.front()->endUnasked("Security phase timed out");
  }
  schedule();
  return false;
}

}  // namespace svr
