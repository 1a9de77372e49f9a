// The coprocess's CPU for an RFB 5 cipher-suite message (21) that a client
// trickles, one relay piece at a time, beside the same message delivered
// whole, in the same run.
//
// The message offers one suite and carries as many minimal records (five
// zero bytes each) as half of what a phase may hold pending
// (svr::secIpcMaxPending) allows, at most the 65535 that its count can say;
// the line at the end gives its size and records as sent. A forked child
// serves the phase as the root coprocess does (svr::SecIpcSConn over the
// named-message channel); its registries use no suite, so the message ends
// the phase with "No matching cipher suites" once it is complete.
//
// trickled: the phase has received all of the message but its last 501
// bytes, and each iteration relays one 3-byte frame (a frame header and one
// byte of the message) and reads the answer; 500 iterations a run, so the
// message stays unfinished through every timed piece.
// whole: each iteration starts a phase and relays the whole message in one
// piece, reading the answer and the outcome.
//
// Both report the child's CPU time (its process CPU clock, read from here)
// per iteration. The ratio of the medians is printed at the end: a piece
// should cost what its bytes cost, a small part of the whole message.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/MedianReporter.h"
#include "bench/SecIpcCoprocess.h"
#include "lib1/io/MsgIpc.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SecIpcPhases.h"

namespace {

using benchsecipc::Bytes;
using benchsecipc::send;

const char* const replyName = "SecIpcTrickle";
// Trickled pieces per run of the trickled benchmark, each a frame of one
// byte of the message.
const int trickledPieces = 500;
const int maxFrame = 32767;

void putU16(Bytes& b, unsigned v)
{
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

int recordCount()
{
  return std::min(65535, svr::secIpcMaxPending / 2 / 5);
}

// The body of message 21, type included.
const Bytes& messageBody()
{
  static Bytes body = [] {
    Bytes b;
    putU16(b, 21);
    b.insert(b.end(), 32, 0x5a);
    putU16(b, 1);
    putU16(b, 0x0202);
    b.push_back(0);
    putU16(b, static_cast<unsigned>(recordCount()));
    b.insert(b.end(), static_cast<size_t>(recordCount()) * 5, 0);
    return b;
  }();
  return body;
}

// Frames of at most maxFrame bytes over body[from, to); the last of them is
// the message's last when `last` is set.
void appendFrames(Bytes& out, size_t from, size_t to, bool last)
{
  while (from < to) {
    size_t n = std::min<size_t>(maxFrame, to - from);
    bool end = last && from + n == to;
    putU16(out, static_cast<unsigned>(n) | (end ? 0x8000u : 0u));
    out.insert(out.end(), messageBody().begin() + static_cast<long>(from),
               messageBody().begin() + static_cast<long>(from + n));
    from += n;
  }
}

struct Child {
  Child() : coprocess({&types, &ciphers, &auths})
  {
    if (clock_getcpuclockid(coprocess.pid, &clock) != 0)
      clockOk = false;
  }
  double cpuSeconds() const
  {
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }

  rfbsec::SSecTypeFactoryMgr types;
  rfbsec::SCipherFactoryMgr ciphers;
  rfbsec::SAuthFactoryMgr auths;
  benchsecipc::Coprocess coprocess;
  clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
  bool clockOk = true;
};

Child& child()
{
  static Child c;
  return c;
}

// Starts a phase of an RFB 5 client and waits until the child has taken
// it up (an empty relay piece answered).
void startPhase(io::MsgIpc* ch, benchsecipc::Bodies& replies)
{
  send(ch, svr::secIpcMsg, benchsecipc::secIpcRequest(replyName, 5, 0, {}, {0x0202}));
  send(ch, replyName, {0});
  ch->readMessage(replyName);
  replies.bodies.clear();
}

// One relay piece and its answer; false when the phase ended.
bool relay(io::MsgIpc* ch, benchsecipc::Bodies& replies, const Bytes& client)
{
  Bytes body{0};
  body.insert(body.end(), client.begin(), client.end());
  send(ch, replyName, body);
  ch->readMessage(replyName);
  bool open = replies.bodies.back().at(0) == 0;
  if (!open)
    ch->readMessage(replyName);
  return open;
}

// The child's CPU time for one relay piece and its answer.
double timedRelay(io::MsgIpc* ch, benchsecipc::Bodies& replies, const Bytes& client, bool* open)
{
  double before = child().cpuSeconds();
  *open = relay(ch, replies, client);
  return child().cpuSeconds() - before;
}

void trickled(benchmark::State& state)
{
  io::MsgIpc* ch = child().coprocess.channel.get();
  benchsecipc::Bodies replies(ch, replyName);
  startPhase(ch, replies);
  // All but the trickled tail, relayed in pieces of a frame each.
  size_t head = messageBody().size() - trickledPieces - 1;
  for (size_t from = 0; from < head; from += maxFrame) {
    Bytes piece;
    appendFrames(piece, from, std::min<size_t>(head, from + maxFrame), false);
    if (!relay(ch, replies, piece)) {
      state.SkipWithError("the phase ended before the trickle");
      return;
    }
    replies.bodies.clear();
  }
  size_t next = head;
  for (auto _ : state) {
    Bytes piece;
    putU16(piece, 1);
    piece.push_back(messageBody().at(next++));
    bool open;
    state.SetIterationTime(timedRelay(ch, replies, piece, &open));
    replies.bodies.clear();
    if (!open) {
      state.SkipWithError("the phase ended during the trickle");
      return;
    }
  }
  // Ends the phase without an answer.
  send(ch, replyName, {1});
}

void whole(benchmark::State& state)
{
  io::MsgIpc* ch = child().coprocess.channel.get();
  benchsecipc::Bodies replies(ch, replyName);
  Bytes message;
  appendFrames(message, 0, messageBody().size(), true);
  for (auto _ : state) {
    startPhase(ch, replies);
    bool open;
    state.SetIterationTime(timedRelay(ch, replies, message, &open));
    if (open || replies.bodies.back().at(0) != svr::secIpcClosed) {
      state.SkipWithError("the whole message did not end the phase");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv)
{
  if (!child().clockOk) {
    std::fprintf(stderr, "no CPU clock for the coprocess\n");
    return 1;
  }
  benchmark::RegisterBenchmark("trickled", trickled)
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->Iterations(trickledPieces);
  benchmark::RegisterBenchmark("whole", whole)->Unit(benchmark::kMicrosecond)->UseManualTime();
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  MedianReporter::Figures piece, all;
  if (reporter.median("trickled", &piece) && reporter.median("whole", &all))
    std::printf("trickled piece/whole message (medians of coprocess CPU, a %zu-byte message of "
                "%d records): %.4f (%.2f us a piece against %.0f us)\n",
                messageBody().size(), recordCount(), piece.realTime / all.realTime,
                piece.realTime * 1e6, all.realTime * 1e6);
  return 0;
}
