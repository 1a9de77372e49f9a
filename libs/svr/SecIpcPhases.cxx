/*
 * Bounds the security phases by number, bytes and time. Live phases stand in one of two lists:
 * phases, ordered by start and open to deadline and eviction, and held, exempt from both but still
 * counted for places and bytes. hold and resume move a phase between them, and one timer follows
 * the front of phases. retire deletes a phase and leaves a Closed under its reply name, which
 * answers the next relay message and then goes away.
 */
#include "libs/svr/SecIpcPhases.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib1/io/MsgIpc.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/FramedInStream.h"
#include "libs/rfb/ConnClose.h"
#include "libs/svr/SecIpcSConn.h"

namespace svr {

namespace {

plat::LogWriter vlog("SecIpcPhases");

// The outcome carries it as an 8-bit length string.
std::string reasonOf(const rfb::ConnClose& close)
{
  // Cut to 255 bytes, the most an 8-bit length can state.
  return std::string(close.reason ? close.reason : close.text).substr(0, 255);
}

}  // namespace

const char* const SecIpcPhases::crowded = "Too many connections in their security phase";
const char* const SecIpcPhases::timedOut = "Security phase timed out";

// What is left of a phase closed while the X server was not waiting for it.
class SecIpcPhases::Closed : public io::MsgIpc::Reader {
public:
  Closed(SecIpcPhases* owner, io::MsgIpc* channel, const char* name, std::vector<uint8_t> bytes,
         const rfb::ConnClose& close)
    : io::MsgIpc::Reader(channel), owner(owner), forClient(std::move(bytes)),
      reason(reasonOf(close)), type(close.type),
      flags(static_cast<uint8_t>(close.flags & 0xff))
  {
    channel->registerReader(name, this);
  }

  bool readMsg(const char* name, rdr::FramedInStream* in, io::MsgIpc*) override
  {
    // A non-zero byte is the X server's own abort, which gets no answer.
    if (in->readU8() == 0) {
      SecIpcSConn::sendAnswer(ipc, name, true, forClient.data(), forClient.size());
      SecIpcSConn::sendClosed(ipc, name, reason.c_str(), type.c_str(), flags);
    }
    // Deletes this object, so no member may be used after it.
    owner->forget(this);
    return true;
  }

  SecIpcPhases* owner;
  // Its own place in the owner's list, which lets forget erase it without a search.
  std::list<Closed*>::iterator at;
  std::vector<uint8_t> forClient;
  std::string reason;
  std::string type;
  uint8_t flags;
};

SecIpcPhases::SecIpcPhases(const SecIpcLimits& limits)
  : limits(limits), deadlineTimer{0, 0, this, nullptr}, forgetLines(5, 10 * 1000)
{
  // maxLive is tested first, so the division cannot be by zero. The quotient test gives each place
  // its floor and so keeps pool() from being negative.
  if (limits.maxLive < 1 || limits.maxClosed < 1 || limits.phaseMs < 1 ||
      limits.maxHeldBytes / limits.maxLive < secIpcPhaseFloorBytes)
    throw plat::Exception(1, "SecIpcPhases: limits that cannot hold: %d places, %ld bytes, %d "
                          "closes, %d ms", limits.maxLive, limits.maxHeldBytes,
                          limits.maxClosed, limits.phaseMs);
}

SecIpcPhases::~SecIpcPhases()
{
  // The phases are not deleted here; they lose their pointer back, so that they cannot call an
  // owner that is gone. The closed ones belong to this object and are deleted.
  deadlineTimer.stop();
  for (SecIpcSConn* phase : phases)
    phase->phases = nullptr;
  for (SecIpcSConn* phase : held)
    phase->phases = nullptr;
  while (!closed.empty())
    forget(closed.front());
}

bool SecIpcPhases::timed()
{
  return plat::TimerManager::threadInstanceIfAny() != nullptr;
}

long SecIpcPhases::heldBytes() const
{
  long total = 0;
  for (const SecIpcSConn* phase : phases)
    total += phase->heldBytes();
  for (const SecIpcSConn* phase : held)
    total += phase->heldBytes();
  return total;
}

// Each phase has a reserved floor, and only bytes beyond it draw on the shared pool. One phase 300
// over its floor and another 100 under it make 300, not 200.
long SecIpcPhases::aboveFloors() const
{
  long total = 0;
  for (const std::list<SecIpcSConn*>* list : {&phases, &held})
    for (const SecIpcSConn* phase : *list)
      total += std::max(0L, phase->heldBytes() - secIpcPhaseFloorBytes);
  return total;
}

// What remains when every place, taken or free, has its floor set aside.
long SecIpcPhases::pool() const
{
  return limits.maxHeldBytes - limits.maxLive * secIpcPhaseFloorBytes;
}

bool SecIpcPhases::pastDeadline(const SecIpcSConn* phase, plat::Time now) const
{
  return now - phase->started >= plat::Time(limits.phaseMs) * plat::ticksPerMs;
}

SecIpcSConn* SecIpcPhases::victim(bool forBytes) const
{
  SecIpcSConn* worst = nullptr;
  // The list runs from the oldest phase, which wins a tie.
  for (SecIpcSConn* phase : phases) {
    // A phase with its keys is spared. When bytes are wanted, so is one within its floor, as
    // closing it would give nothing back to the pool.
    if (phase->keyed || (forBytes && phase->heldBytes() <= secIpcPhaseFloorBytes))
      continue;
    // The strict comparison keeps the earlier of equals: pending 5, 9 and 9 picks the second.
    if (!worst || phase->pendingBytes() > worst->pendingBytes())
      worst = phase;
  }
  return worst;
}

bool SecIpcPhases::makeRoom(SecIpcSConn* newcomer)
{
  // The newcomer is expected to be on neither list yet, so its share of the pool is added
  // separately.
  long own = std::max(0L, newcomer->heldBytes() - secIpcPhaseFloorBytes);
  for (;;) {
    bool placeNeeded = static_cast<int>(phases.size() + held.size()) >= limits.maxLive;
    if (!placeNeeded && aboveFloors() + own <= pool())
      break;
    // A missing place can be freed by any phase without keys, a lack of bytes only by one above
    // its floor. The loop relies on retire taking the victim off the list.
    SecIpcSConn* phase = victim(!placeNeeded);
    if (!phase) {
      vlog.info("%d security phases under way, none of them may be closed: refusing a new one",
                static_cast<int>(phases.size() + held.size()));
      return false;
    }
    vlog.info("%d security phases under way: closing one without its keys",
              static_cast<int>(phases.size() + held.size()));
    retire(phase, crowded);
  }
  return true;
}

bool SecIpcPhases::fits(SecIpcSConn* grown)
{
  while (aboveFloors() > pool()) {
    SecIpcSConn* phase = victim(true);
    // The phase that grew is not closed here, even when it is the best choice; false leaves that
    // to the caller.
    if (!phase || phase == grown)
      return false;
    vlog.info("Security phases hold %ld bytes: closing one without its keys", heldBytes());
    retire(phase, crowded);
  }
  return true;
}

void SecIpcPhases::admit(SecIpcSConn* phase)
{
  if (phase->state != rfb::SConnection::RFBSTATE_SECURITY) {
    // It closed as it started; its close answers the first relay message.
    retire(phase, nullptr);
    return;
  }
  phases.push_back(phase);
  // The timer follows the front phase, so one added behind others does not change it.
  if (phases.size() == 1)
    schedule();
}

void SecIpcPhases::remove(SecIpcSConn* phase)
{
  // Must be asked before the removal; afterwards the front is already the next phase.
  bool wasFirst = !phases.empty() && phases.front() == phase;
  phases.remove(phase);
  held.remove(phase);
  if (wasFirst)
    schedule();
}

void SecIpcPhases::hold(SecIpcSConn* phase)
{
  remove(phase);
  held.push_back(phase);
}

const char* SecIpcPhases::resume(SecIpcSConn* phase)
{
  held.remove(phase);
  auto at = phases.end();
  // Walks back from the end to restore the order by start: with 10, 20 and 40 listed, a phase
  // started at 30 goes before 40. The timer and timeout look only at the front and depend on this
  // order.
  while (at != phases.begin() && (*std::prev(at))->started > phase->started)
    --at;
  phases.insert(at, phase);
  if (phases.front() == phase)
    schedule();
  // Its place was kept, and what it took meanwhile was checked as it came:
  // a phase that did not fit closed then, and gave its bytes back.
  return pastDeadline(phase, plat::timeMonotonic()) ? timedOut : nullptr;
}

void SecIpcPhases::retire(SecIpcSConn* phase, const char* reason)
{
  // A phase that has already closed keeps the close it recorded, and the reason passed in is not
  // used.
  if (phase->state == rfb::SConnection::RFBSTATE_SECURITY)
    phase->closeFor(reason);
  std::vector<uint8_t> forClient;
  // Output over the limit is dropped whole, not cut; the Closed then sends only the outcome.
  if (phase->clientOut.length() <= secIpcMaxKeptForClient)
    forClient.assign(phase->clientOut.data(), phase->clientOut.data() + phase->clientOut.length());
  // Makes space before the insertion below, so the list stays within maxClosed. That limit is at
  // least 1, so there is a front to forget.
  if (static_cast<int>(closed.size()) >= limits.maxClosed) {
    long heldBack = 0;
    if (forgetLines.allow(&heldBack)) {
      if (heldBack > 0)
        vlog.error("%ld more closed security phases were forgotten", heldBack);
      vlog.error("%d closed security phases wait for the X server: forgetting the oldest",
                 static_cast<int>(closed.size()));
    }
    forget(closed.front());
  }
  // Copied out now, since the phase is deleted before the Closed is built from them.
  io::MsgIpc* channel = phase->ipc;
  plat::String name(phase->replyName.get());
  rfb::ConnClose close(phase->closeInfo);
  // Its reply name goes with it, and comes back for the close.
  delete phase;
  if (!channel)
    return;
  Closed* c = new Closed(this, channel, name.get(), std::move(forClient), close);
  c->at = closed.insert(closed.end(), c);
}

void SecIpcPhases::forget(Closed* close)
{
  closed.erase(close->at);
  delete close;
}

void SecIpcPhases::schedule()
{
  // Without a timer manager on this thread no timer is started; resume still checks the deadline
  // itself.
  if (phases.empty() || !timed()) {
    deadlineTimer.stop();
    return;
  }
  plat::Time due = phases.front()->started + plat::Time(limits.phaseMs) * plat::ticksPerMs;
  plat::Time left = due - plat::timeMonotonic();
  if (left < 0)
    left = 0;
  // Rounded up, so that the timer is not set short of the deadline: 2.3 ms left becomes 3.
  plat::Time ms = (left + plat::ticksPerMs - 1) / plat::ticksPerMs;
  deadlineTimer.start(static_cast<int>(std::min<plat::Time>(ms, INT_MAX)));
}

bool SecIpcPhases::timeout(plat::Timer*)
{
  plat::Time now = plat::timeMonotonic();
  // The oldest come first, so the loop can stop at the first phase still within its time.
  while (!phases.empty() && pastDeadline(phases.front(), now)) {
    vlog.info("Closing a security phase at its deadline, %d s after its start",
              limits.phaseMs / 1000);
    retire(phases.front(), timedOut);
  }
  schedule();
  return false;
}

}  // namespace svr
