#include "libs/svr/SecIpcPhases.h"

#include <algorithm>
#include <climits>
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

const char* const timedOut = "Security phase timed out";

// Bytes for the client that a close keeps: a failure message, and the offer
// of a phase that the X server has not relayed for yet. More is dropped, and
// the client learns of the close when its connection ends.
const size_t maxKeptForClient = 512;

// The outcome carries it as an 8-bit length string.
std::string reasonOf(const rfb::ConnClose& close)
{
  return std::string(close.reason ? close.reason : close.text).substr(0, 255);
}

}  // namespace

const char* const SecIpcPhases::crowded = "Too many connections in their security phase";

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
    if (in->readU8() == 0) {
      SecIpcSConn::sendAnswer(ipc, name, true, forClient.data(), forClient.size());
      SecIpcSConn::sendClosed(ipc, name, reason.c_str(), type.c_str(), flags);
    }
    owner->forget(this);
    return true;
  }

  SecIpcPhases* owner;
  std::list<Closed*>::iterator at;
  std::vector<uint8_t> forClient;
  std::string reason;
  std::string type;
  uint8_t flags;
};

SecIpcPhases::SecIpcPhases(const SecIpcLimits& limits)
  : limits(limits), idleTimer{0, 0, this, nullptr}
{
}

SecIpcPhases::~SecIpcPhases()
{
  idleTimer.stop();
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
  return total;
}

SecIpcSConn* SecIpcPhases::victim() const
{
  SecIpcSConn* worst = nullptr;
  // The list runs from the phase idle longest, which wins a tie.
  for (SecIpcSConn* phase : phases) {
    if (phase->keyed)
      continue;
    if (!worst || phase->pendingBytes() > worst->pendingBytes())
      worst = phase;
  }
  return worst;
}

bool SecIpcPhases::makeRoom(SecIpcSConn* newcomer)
{
  while (static_cast<int>(phases.size()) >= limits.maxLive ||
         heldBytes() + newcomer->heldBytes() > limits.maxHeldBytes) {
    SecIpcSConn* phase = victim();
    if (!phase) {
      vlog.info("%d security phases under way, none of them may be closed: refusing a new one",
                static_cast<int>(phases.size()));
      return false;
    }
    vlog.info("%d security phases under way: closing one without its keys",
              static_cast<int>(phases.size()));
    retire(phase, crowded);
  }
  return true;
}

bool SecIpcPhases::fits(SecIpcSConn* grown)
{
  while (heldBytes() > limits.maxHeldBytes) {
    SecIpcSConn* phase = victim();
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
  add(phase);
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

void SecIpcPhases::retire(SecIpcSConn* phase, const char* reason)
{
  if (phase->state == rfb::SConnection::RFBSTATE_SECURITY)
    phase->closeFor(reason);
  std::vector<uint8_t> forClient;
  if (static_cast<size_t>(phase->clientOut.length()) <= maxKeptForClient)
    forClient.assign(phase->clientOut.data(), phase->clientOut.data() + phase->clientOut.length());
  if (static_cast<int>(closed.size()) >= limits.maxClosed) {
    vlog.error("%d closed security phases wait for the X server: forgetting the oldest",
               static_cast<int>(closed.size()));
    forget(closed.front());
  }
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
  if (phases.empty() || !timed()) {
    idleTimer.stop();
    return;
  }
  plat::Time due = phases.front()->lastActive + plat::Time(limits.idleMs) * plat::ticksPerMs;
  plat::Time left = due - plat::timeMonotonic();
  if (left < 0)
    left = 0;
  plat::Time ms = (left + plat::ticksPerMs - 1) / plat::ticksPerMs;
  idleTimer.start(static_cast<int>(std::min<plat::Time>(ms, INT_MAX)));
}

bool SecIpcPhases::timeout(plat::Timer*)
{
  plat::Time now = plat::timeMonotonic();
  plat::Time idle = plat::Time(limits.idleMs) * plat::ticksPerMs;
  while (!phases.empty() && now - phases.front()->lastActive >= idle) {
    vlog.info("Closing a security phase without client bytes for %d s", limits.idleMs / 1000);
    retire(phases.front(), timedOut);
  }
  schedule();
  return false;
}

}  // namespace svr
