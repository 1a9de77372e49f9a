// The security phases that one channel of the root coprocess runs at a
// time, so that what unauthenticated clients cost root stays bounded, and
// who pays when it would not.
//
// Bounds: at most secIpcMaxPhases live phases, whose client buffers hold at
// most secIpcMaxHeldBytes together; a phase that has had no client bytes
// for secIpcIdleMs is closed.
//
// Who pays at a bound: phases are closed to make room in this order, and
// never one that has established its keys:
//   1. only phases that have not finished key establishment may be closed
//      for another; among them
//   2. the one holding the most client bytes that it has not consumed yet,
//   3. then the one idle longest.
// A newcomer has done less than anyone, so it may only push out a phase
// that has not established its keys either; when no such phase is left it
// starts closed itself ("Too many connections in their security phase").
// A phase whose bytes go over the bound and that may close no one pays
// itself. The reason: a flood of clients that only open a connection and
// send their version costs its sender nothing, while a real user whose
// phase has established its keys is typing a password, often for many
// seconds, idle all the while; closing the phase idle longest made the
// flood end that user's login with a few dozen connections. Keys cost a
// client a public-key operation and a round trip each, and such a phase
// still ends when it falls silent for secIpcIdleMs.
//
// A phase counts as having established its keys once its keys are
// confirmed: in RFB 5 once the peer's digest under the new keys has been
// verified; in RFB 3 and 4 once the security type has moved the connection
// onto its cipher streams, which the RA2 and single sign-on types do after
// the key-confirmation hash. A type without keys never counts; none such
// can be offered here (only types whose state can be handed over are).
//
// The X server waits for the answer to each message it sends, and for no
// message it did not ask for. A phase closed while no message of its is
// being answered (idle, or pushed out) therefore keeps only its reply name
// and its close, a few hundred bytes, and frees its buffers and protocol
// handler at once; the X server's next message under the name gets the
// close as its answer (finished 1, then the outcome 3), or nothing when it
// aborts, and the name is gone. At most secIpcMaxClosed such closes wait;
// beyond that the oldest is forgotten, which only an X server holding more
// connections than it can have open ever sees.
//
// A phase whose answer is held back (a refused login waiting out PAM's
// failure delay) answers a message that the X server sent: it neither
// counts against the bounds nor times out, and ends or goes on by itself
// when its delay has passed.

#ifndef LIBS_SVR_SECIPCPHASES_H
#define LIBS_SVR_SECIPCPHASES_H

#include <list>

#include "lib1/plat/Time.h"
#include "lib1/plat/Timer.h"

namespace svr {

class SecIpcSConn;

// What the coprocess holds for one connection in each direction: client
// bytes not yet consumed, and bytes for the client from one step. It is
// what the largest message of a legitimate security phase needs, whole:
//   - the biggest fields are those with a 16-bit length: a single sign-on
//     token (at most 65534 bytes, and as much again in a reply token) and
//     the data of a cipher-suite record in the RFB 5 offer (65535);
//   - the key messages of an 8192-bit RSA key are far smaller: RA2 sends
//     4 + 1024 + 1024 = 2052 bytes, its encrypted nonce 2 + 1024; the first
//     RA4 key message is 33 + 4 + 1024 + 2 + 1024 = 2087 bytes, framed;
//   - the rest of the RFB 5 offer is 32 + 2 + 2 per suite + 1 + 2 bytes
//     for the few suites that exist, and a client may send its key message
//     right behind it.
// 64 KiB for a 16-bit field, and 4 KiB for the framing around it (frame
// headers, record-layer lengths and tags), the other fields of its
// message and a key message sent close behind.
const int secIpcMaxPending = 65536 + 4096;

// Live phases of one channel: about what one X server can hold open, since
// it waits on its descriptors with select(), which sees 1024 of them. A
// phase waiting for its user's password holds about 3 KiB of buffers.
const int secIpcMaxPhases = 1024;

// The client buffers of all live phases (the memory of both streams of
// each, spare buffers included): every live phase at its least (2.3 KiB),
// with room besides for at least 25 phases holding a whole largest message.
const long secIpcMaxHeldBytes = 6L << 20;

// Closes that wait for the X server's next message under their name; as
// many as it can hold connections open.
const int secIpcMaxClosed = 1024;

// A phase that has had no client bytes for this long is closed: the
// login grace time of remote-login servers.
const int secIpcIdleMs = 120 * 1000;

struct SecIpcLimits {
  int maxLive = secIpcMaxPhases;
  long maxHeldBytes = secIpcMaxHeldBytes;
  int maxClosed = secIpcMaxClosed;
  int idleMs = secIpcIdleMs;
};

class SecIpcPhases : private plat::Timer::Callback {
public:
  // The idle time-out runs on the calling thread's timer manager, when it
  // has one.
  explicit SecIpcPhases(const SecIpcLimits& limits = SecIpcLimits());
  // The phases still running forget the registry; they are not deleted.
  // The closes still waiting go.
  ~SecIpcPhases() override;
  SecIpcPhases(const SecIpcPhases&) = delete;
  SecIpcPhases& operator=(const SecIpcPhases&) = delete;

  // A phase just built with this registry joins the live ones, or, when it
  // has closed already, leaves only its close behind.
  void admit(SecIpcSConn* phase);

  // Whether the thread has a timer manager, which the idle time-out and a
  // held answer need; without one neither happens.
  static bool timed();

  // Live phases, idle longest first.
  const std::list<SecIpcSConn*>& live() const { return phases; }
  // What the live phases' client buffers take.
  long heldBytes() const;
  // Closes waiting for the X server's next message.
  size_t closedCount() const { return closed.size(); }

  const SecIpcLimits limits;

private:
  friend class SecIpcSConn;
  class Closed;

  // The reason of a phase closed for room.
  static const char* const crowded;

  // For a newcomer, before it starts: closes what the policy lets close for
  // it; false when it must start closed itself.
  bool makeRoom(SecIpcSConn* newcomer);
  // After a live phase took more client bytes: closes what the policy lets
  // close for it; false when it must close itself.
  bool fits(SecIpcSConn* phase);
  void remove(SecIpcSConn* phase);
  // The phase has had client bytes.
  void active(SecIpcSConn* phase);
  // The phase's answer is held: it leaves the live phases.
  void hold(SecIpcSConn* phase);
  // Its answer has gone and the phase goes on: it is live again.
  void resume(SecIpcSConn* phase);

  void add(SecIpcSConn* phase);
  // The live phase to close first, or null when none may be closed for
  // another.
  SecIpcSConn* victim() const;
  // Ends a phase that no message of the X server's is waiting on: only its
  // close stays, for the next message under its name.
  void retire(SecIpcSConn* phase, const char* reason);
  void forget(Closed* close);

  bool timeout(plat::Timer* timer) override;
  void schedule();

  std::list<SecIpcSConn*> phases;
  std::list<SecIpcSConn*> held;
  std::list<Closed*> closed;
  plat::Timer idleTimer;
};

}  // namespace svr

#endif
