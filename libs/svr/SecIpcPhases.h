// The security phases that one channel of the root coprocess runs at a
// time, so that what unauthenticated clients cost root stays bounded, and
// who pays when it would not.
//
// Bounds: at most maxLive phases hold a place, held ones included; the
// bytes that they hold now (client bytes not consumed yet, bytes for the
// client not sent yet, their connection records, and what their security
// objects gather over several steps: a single sign-on token or an RFB 5
// offer under way, the package names to try) stay within maxHeldBytes;
// and every phase ends at most phaseMs after its start, whatever its client
// sends.
//
// Bytes: every place has its floor reserved in the budget, what a phase
// with small messages holds (secIpcPhaseFloorBytes); what phases hold
// above their floors comes from the pool that the floors leave. So while a
// place is free a newcomer is never refused for bytes, and a lockout needs
// as many connections as there are places, each of which comes free at its
// phase's deadline: one that sends a byte now and then no longer keeps its
// place. Consumed client bytes are given back after each step, and the
// bytes for the client once its answer has left.
//
// Who pays at a bound: phases are closed to make room in this order, and
// never one that has established its keys:
//   1. only phases that have not finished key establishment may be closed
//      for another; among them
//   2. the one holding the most client bytes that it has not consumed yet,
//   3. then the oldest;
// and for bytes, only a phase that holds more than its floor, since no
// other gives back any.
// A newcomer has done less than anyone, so it may only push out a phase
// that has not established its keys either; when no such phase is left it
// starts closed itself ("Too many connections in their security phase").
// A phase whose bytes pass the pool and that may close no one pays itself.
// The reason: a flood of clients that only open a connection and send their
// version costs its sender nothing, while a real user whose phase has
// established its keys is typing a password, often for many seconds, idle
// all the while. Keys cost a client a public-key operation and a round trip
// each, and such a phase still ends at its deadline.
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
// being answered (timed out, or pushed out) therefore keeps only its reply
// name and its close, and frees its buffers and protocol handler at once;
// the X server's next message under the name gets the close as its answer
// (finished 1, then the outcome 3), or nothing when it aborts, and the name
// is gone. At most maxClosed such closes wait; beyond that the oldest is
// forgotten, which only an X server holding more connections than it can
// have open ever sees.
//
// A phase whose answer is held back (a refused login waiting out PAM's
// failure delay) answers a message that the X server sent: it keeps its
// place and its bytes count, but it is not closed for another meanwhile;
// when it goes on past its deadline, its answer leaves and then it closes.
// One that has closed, in the step whose answer is held (a refusal that
// ends the phase) or meanwhile (bytes that do not fit, say), keeps only its
// answer and its close until the delay is over, as a phase closed unasked
// does: what the budget no longer counts of it is freed at once.

#ifndef LIBS_SVR_SECIPCPHASES_H
#define LIBS_SVR_SECIPCPHASES_H

#include <list>

#include "lib1/plat/Time.h"
#include "lib1/plat/Timer.h"
#include "libs/svr/LineLimit.h"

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

// What the connection record of a request may make root hold, counted as
// the heap holds it: the desktop name (at most 255 bytes), the few
// connection flags, and the encodings and extensions that the client has
// declared, of which it can have declared none while it is still in its
// security phase. A request whose record would hold more is refused before
// more of it is kept; what is allowed fits in every place's floor, so that
// no record needs the pool.
const int secIpcMaxRecordBytes = 2048;

// What a phase keeps between steps: the buffers of client bytes are of
// 2048 bytes, and a message that fits in one may straddle two; the bytes
// for the client keep an array of up to 4096, as much as the key message
// of an 8192-bit RSA key takes.
const int secIpcInBufferBytes = 2048;
const int secIpcOutKeptBytes = 4096;

// What a phase may hold without taking from the pool, reserved in the
// budget for every place: two buffers of client bytes, the array for the
// client, and the connection record. A login whose messages each fit in
// one buffer needs nothing more.
const long secIpcPhaseFloorBytes =
    2 * secIpcInBufferBytes + secIpcOutKeptBytes + secIpcMaxRecordBytes;

// Places: about what one X server can hold open, since it waits on its
// descriptors with select(), which sees 1024 of them. Besides its bytes, a
// phase costs root its connection and protocol handler: about 4 KB before
// its keys, about 40 KB allocated after RA2 keys (two cipher streams of
// 16.8 KB buffers, about half of it touched), so that the places cost root
// at most about 40 MB.
const int secIpcMaxPhases = 1024;

// The bytes of all phases: every place's floor (10 MiB), and a pool of
// 2 MiB above them, room for at least 25 phases holding a whole largest
// message each.
const long secIpcMaxHeldBytes = 12L << 20;

// Bytes for the client that a closed phase keeps for the X server: a
// failure message, and the offer of a phase that the X server has not
// relayed for yet. More is dropped, and the client learns of the close when
// its connection ends.
const int secIpcMaxKeptForClient = 512;

// Closes that wait for the X server's next message under their name; as
// many as it can hold connections open. One costs root about 600 bytes with
// a reply name of 255 bytes, and up to 512 more that it keeps for the
// client.
const int secIpcMaxClosed = 1024;

// The longest a phase may run from its start: the login grace time of
// remote-login servers. A user who is slow to type has that long from the
// connection's start to the end of the login.
const int secIpcPhaseMs = 120 * 1000;

// Limits other than these suit tests. The floors of all places must fit in
// the bytes, and a close must be kept for every phase closed unasked, since
// the X server waits for its answer: the constructor throws otherwise.
struct SecIpcLimits {
  int maxLive = secIpcMaxPhases;
  long maxHeldBytes = secIpcMaxHeldBytes;
  int maxClosed = secIpcMaxClosed;
  int phaseMs = secIpcPhaseMs;
};

class SecIpcPhases : private plat::Timer::Callback {
public:
  // The deadlines run on the calling thread's timer manager, when it has
  // one. Limits that cannot hold throw.
  explicit SecIpcPhases(const SecIpcLimits& limits = SecIpcLimits());
  // The phases still running forget the registry; they are not deleted.
  // The closes still waiting go.
  ~SecIpcPhases() override;
  SecIpcPhases(const SecIpcPhases&) = delete;
  SecIpcPhases& operator=(const SecIpcPhases&) = delete;

  // A phase just built with this registry joins the live ones, or, when it
  // has closed already, leaves only its close behind.
  void admit(SecIpcSConn* phase);

  // Whether the thread has a timer manager, which the deadlines and a held
  // answer need; without one neither happens.
  static bool timed();

  // Live phases, oldest first.
  const std::list<SecIpcSConn*>& live() const { return phases; }
  // Phases whose answer is held back; they keep their places.
  size_t heldCount() const { return held.size(); }
  // What all phases that hold a place hold now.
  long heldBytes() const;
  // Closes waiting for the X server's next message.
  size_t closedCount() const { return closed.size(); }

  const SecIpcLimits limits;

private:
  friend class SecIpcSConn;
  class Closed;

  // The reasons of a phase closed for room, and at its deadline.
  static const char* const crowded;
  static const char* const timedOut;

  // For a newcomer, before it starts: closes what the policy lets close for
  // it; false when it must start closed itself.
  bool makeRoom(SecIpcSConn* newcomer);
  // After a phase that holds a place took more bytes: closes what the
  // policy lets close for it; false when it must close itself.
  bool fits(SecIpcSConn* phase);
  void remove(SecIpcSConn* phase);
  // The phase's answer is held: it leaves the live phases and keeps its
  // place.
  void hold(SecIpcSConn* phase);
  // Its answer has gone and the phase goes on: it is live again, unless it
  // has passed its deadline, whose reason is returned.
  const char* resume(SecIpcSConn* phase);

  // What the phases that hold a place hold above their floors, and the
  // room for it.
  long aboveFloors() const;
  long pool() const;
  bool pastDeadline(const SecIpcSConn* phase, plat::Time now) const;
  // The live phase to close first, or null when none may be closed for
  // another; for bytes, only one that holds more than its floor.
  SecIpcSConn* victim(bool forBytes) const;
  // Ends a phase that no message of the X server's is waiting on: only its
  // close stays, for the next message under its name.
  void retire(SecIpcSConn* phase, const char* reason);
  void forget(Closed* close);

  bool timeout(plat::Timer* timer) override;
  void schedule();

  // Live phases by start, oldest first.
  std::list<SecIpcSConn*> phases;
  std::list<SecIpcSConn*> held;
  std::list<Closed*> closed;
  plat::Timer deadlineTimer;
  LineLimit forgetLines;
};

}  // namespace svr

#endif
