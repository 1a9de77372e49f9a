// A legitimate RA2 login through the coprocess while eight hostile clients
// run, beside the same login on a quiet coprocess, in the same run.
//
// Each coprocess is a forked child that serves as the root coprocess does:
// its loop (CoprocessLoop, with its timers) and the security phases of one
// channel (svr::SecIpcPhases, with their bounds and deadlines), an
// svr::SecIpcSConn for each "SecIpc" on registries that hold the RA2 types.
// This process plays the X server and every client.
//
// The hostile clients keep one message each under way, as clients that
// send their next message as soon as the last is answered do: before each
// message of the login, each of them sends its next one, and the login's
// message is served after them.
//   - three offer an RA2 key of 8192 bits whose public exponent is as long
//     as the modulus, a new phase each time (the last one aborted);
//   - three park: each time a new RFB 5 phase with an unfinished cipher-suite
//     message of nearly all that a phase may hold pending, never continued;
//   - two trickle an RFB 5 cipher-suite message of minimal records, as large
//     as half of what a phase may hold pending: most of it at once, then one
//     byte in a frame of its own each time, and again from the start when
//     the message is complete.
// Every request offers what a core offers every client: RA2r_128 and the
// RA4_128 suite (the registries' offer lists are shared by all phases).
// The login is RA2r_128 with a 2048-bit client key, as in SecIpcRelayBench.
//
// A login is timed by the wall clock from its start to its end, less the
// turns of the hostile clients: this process builds and writes their
// traffic (about a megabyte each turn), which is no part of the login. The
// coprocess's work on that traffic, which the login's next message waits
// behind, stays in. The ratio of the medians (hostile against quiet) is
// printed at the end.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/MedianReporter.h"
#include "bench/Ra2Parties.h"
#include "bench/SecIpcCoprocess.h"
#include "lib1/io/FdIo.h"
#include "lib1/io/Io.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/rdr/InStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SecIpcPhases.h"
#include "libs/svr/SecIpcSConn.h"
#include "rido/CoprocessLoop.h"
#include "tests/libs/svr/support/Ra2Client.h"

namespace {

using benchsecipc::Bytes;
using benchsecipc::send;

const int loginType = 13;
const int maxFrame = 32767;

using benchra2::Registries;
using benchra2::clientKey;
using benchra2::serverKey;

// The coprocess's "SecIpc" reader as the security service has it.
class SecIpcReader : public io::MsgIpc::Reader {
public:
  SecIpcReader(io::MsgIpc* ch, Registries* r, svr::SecIpcPhases* phases)
    : io::MsgIpc::Reader(ch), r(r), phases(phases)
  {
    ch->registerReader(svr::secIpcMsg, this);
  }
  bool readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc* ch) override
  {
    phases->admit(new svr::SecIpcSConn(ch, in, &r->types, &r->ciphers, &r->auths, phases));
    return true;
  }
  Registries* r;
  svr::SecIpcPhases* phases;
};

// A child serving as the coprocess does, until the channel ends.
struct Coprocess : benchsecipc::Coprocess {
  Coprocess()
    : benchsecipc::Coprocess([](io::MsgIpc* ch) {
        static Registries registries;
        CoprocessLoop loop(ch);
        svr::SecIpcPhases phases;
        SecIpcReader reader(ch, &registries, &phases);
        for (;;)
          loop.step();
      })
  {
  }
};

// Keeps nothing of what comes under the names it serves.
class Discard : public io::MsgIpc::Reader {
public:
  explicit Discard(io::MsgIpc* ch) : io::MsgIpc::Reader(ch) {}
  void serve(const std::string& name) { ipc->registerReader(name.c_str(), this); }
  bool readMsg(const char*, rdr::FramedInStream*, io::MsgIpc*) override { return true; }
};

void putU16(Bytes& b, unsigned v)
{
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void putU32(Bytes& b, uint32_t v)
{
  putU16(b, v >> 16);
  putU16(b, v & 0xffff);
}

// The RA2 key message of an 8192-bit key whose exponent is as long as its
// modulus, after the choice of type.
Bytes hugeExponentKey()
{
  Bytes b{static_cast<uint8_t>(loginType)};
  putU32(b, 8192);
  b.insert(b.end(), 1024, 0xff);
  Bytes e(1024, 0xff);
  e.back() = 0xfd;
  b.insert(b.end(), e.begin(), e.end());
  return b;
}

// An RFB 5 cipher-suite message of `records` minimal records (five zero
// bytes each), type included.
Bytes cipherSuiteMessage(int records)
{
  Bytes b;
  putU16(b, 21);
  b.insert(b.end(), 32, 0x5a);
  putU16(b, 1);
  putU16(b, 0x0202);
  b.push_back(0);
  putU16(b, static_cast<unsigned>(records));
  b.insert(b.end(), static_cast<size_t>(records) * 5, 0);
  return b;
}

// Frames of at most maxFrame bytes over body[from, to), the last marked
// last when `last` is set.
void appendFrames(Bytes& out, const Bytes& body, size_t from, size_t to, bool last)
{
  while (from < to) {
    size_t n = std::min<size_t>(maxFrame, to - from);
    bool end = last && from + n == to;
    putU16(out, static_cast<unsigned>(n) | (end ? 0x8000u : 0u));
    out.insert(out.end(), body.begin() + static_cast<long>(from),
               body.begin() + static_cast<long>(from + n));
    from += n;
  }
}

// Built at its full size: GCC 12 at -O3 takes an insert after a one-byte
// initialiser for a write past the end.
Bytes relayBody(const Bytes& client)
{
  Bytes body(1 + client.size());
  body[0] = 0;
  std::copy(client.begin(), client.end(), body.begin() + 1);
  return body;
}

// The eight hostile clients; each step sends one message of each.
class Hostile {
public:
  explicit Hostile(io::MsgIpc* ch) : ch(ch), discard(ch)
  {
    for (int i = 0; i < 3; i++)
      discard.serve(exponentName(i));
    for (int i = 0; i < 2; i++) {
      discard.serve(trickleName(i));
      trickledAt[i] = 0;
    }
  }

  void step()
  {
    static const Bytes key = hugeExponentKey();
    for (int i = 0; i < 3; i++) {
      send(ch, exponentName(i).c_str(), {1});
      send(ch, svr::secIpcMsg,
           benchsecipc::secIpcRequest(exponentName(i).c_str(), 3, 8, {loginType}, {0x0202}));
      send(ch, exponentName(i).c_str(), relayBody(key));
    }
    static const Bytes parked = [] {
      // Nearly all that a phase may hold, of a message that never ends.
      Bytes message = cipherSuiteMessage(65535);
      Bytes frames;
      appendFrames(frames, message, 0, static_cast<size_t>(svr::secIpcMaxPending) - 2048,
                   false);
      return relayBody(frames);
    }();
    for (int i = 0; i < 3; i++) {
      std::string name = "SecIpcParked" + std::to_string(parkedCount++);
      discard.serve(name);
      send(ch, svr::secIpcMsg,
           benchsecipc::secIpcRequest(name.c_str(), 5, 0, {loginType}, {0x0202}));
      send(ch, name.c_str(), parked);
    }
    static const Bytes trickled =
        cipherSuiteMessage(std::min(65535, svr::secIpcMaxPending / 2 / 5));
    for (int i = 0; i < 2; i++) {
      Bytes client;
      if (trickledAt[i] == 0 || trickledAt[i] >= trickled.size()) {
        // From the start: a new phase and all but the last 500 bytes.
        send(ch, trickleName(i).c_str(), {1});
        send(ch, svr::secIpcMsg,
             benchsecipc::secIpcRequest(trickleName(i).c_str(), 5, 0, {loginType}, {0x0202}));
        trickledAt[i] = trickled.size() - 500;
        appendFrames(client, trickled, 0, trickledAt[i], false);
      } else {
        bool last = trickledAt[i] + 1 == trickled.size();
        putU16(client, 1u | (last ? 0x8000u : 0u));
        client.push_back(trickled[trickledAt[i]++]);
      }
      send(ch, trickleName(i).c_str(), relayBody(client));
    }
  }

private:
  static std::string exponentName(int i) { return "SecIpcExponent" + std::to_string(i); }
  static std::string trickleName(int i) { return "SecIpcTrickle" + std::to_string(i); }

  io::MsgIpc* ch;
  Discard discard;
  unsigned parkedCount = 0;
  size_t trickledAt[2];
};

// Reads until the next message of `replies` has come; the others' go to
// their readers meanwhile.
const Bytes& awaitNext(io::MsgIpc* ch, benchsecipc::Bodies& replies, size_t index)
{
  while (replies.bodies.size() <= index)
    ch->readMessage();
  return replies.bodies[index];
}

typedef std::chrono::steady_clock Clock;

// One login through the coprocess, the hostile clients stepping before
// each of its messages when given; true when the login was accepted. The
// time of their steps is added to *hostileTime.
bool login(io::MsgIpc* ch, Hostile* hostile, Clock::duration* hostileTime)
{
  const char* name = "SecIpcLogin";
  benchsecipc::Bodies replies(ch, name);
  auto hostileTurn = [&] {
    if (!hostile)
      return;
    Clock::time_point start = Clock::now();
    hostile->step();
    *hostileTime += Clock::now() - start;
  };
  hostileTurn();
  send(ch, svr::secIpcMsg, benchsecipc::secIpcRequest(name, 3, 8, {loginType}, {0x0202}));
  send(ch, name, {0});
  awaitNext(ch, replies, 0);
  benchra2::Provider keys(clientKey());
  svrtest::Ra2Client client(loginType, &keys);
  bool first = true;
  svrtest::Answer a = client.login(
      [&](const Bytes& bytes) {
        Bytes out = bytes;
        if (first)
          out.insert(out.begin(), static_cast<uint8_t>(loginType));
        first = false;
        hostileTurn();
        size_t at = replies.bodies.size();
        send(ch, name, relayBody(out));
        const Bytes& answer = awaitNext(ch, replies, at);
        svrtest::Answer r;
        r.answered = true;
        r.finished = answer.at(0) != 0;
        r.forClient.assign(answer.begin() + 1, answer.end());
        if (r.finished) {
          const Bytes& outcome = awaitNext(ch, replies, at + 1);
          r.hasOutcome = true;
          r.outcome = outcome.at(0);
          r.outcomeBody.assign(outcome.begin() + 1, outcome.end());
        }
        return r;
      },
      "alice", "wonderland");
  if (a.finished && a.outcome == svr::secIpcAccepted)
    return true;
  if (a.hasOutcome && !a.outcomeBody.empty() && a.outcomeBody.size() > a.outcomeBody[0])
    std::fprintf(stderr, "login closed: %s\n",
                 std::string(a.outcomeBody.begin() + 1,
                             a.outcomeBody.begin() + 1 + a.outcomeBody[0])
                     .c_str());
  return false;
}

// Each iteration's time is the login's own, without the hostile turns.
void timeLogins(benchmark::State& state, io::MsgIpc* ch, Hostile* hostile)
{
  for (auto _ : state) {
    Clock::duration hostileTime{};
    Clock::time_point start = Clock::now();
    bool accepted = login(ch, hostile, &hostileTime);
    Clock::duration took = Clock::now() - start - hostileTime;
    if (!accepted) {
      state.SkipWithError("login refused");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
}

void quiet(benchmark::State& state)
{
  static Coprocess coprocess;
  timeLogins(state, coprocess.channel.get(), nullptr);
}

void hostile(benchmark::State& state)
{
  static Coprocess coprocess;
  static Hostile clients(coprocess.channel.get());
  timeLogins(state, coprocess.channel.get(), &clients);
}

}  // namespace

int main(int argc, char** argv)
{
  // The keys before any timing.
  serverKey();
  clientKey();
  benchmark::RegisterBenchmark("quiet", quiet)->Unit(benchmark::kMillisecond)->UseManualTime();
  benchmark::RegisterBenchmark("hostile", hostile)->Unit(benchmark::kMillisecond)->UseManualTime();
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  MedianReporter::Figures calm, busy;
  if (reporter.median("quiet", &calm) && reporter.median("hostile", &busy))
    std::printf("hostile/quiet (medians of the login's own time): a login takes %.2f times as "
                "long under eight hostile clients (%.1f ms against %.1f ms)\n",
                busy.realTime / calm.realTime, busy.realTime * 1e3, calm.realTime * 1e3);
  return 0;
}
