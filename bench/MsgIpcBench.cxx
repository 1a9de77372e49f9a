// Round trip of a small named message between two processes over the
// named-message channel, against a raw write/read ping-pong of the same
// number of bytes over the same kind of socket pair, measured in the same
// run.
//
// Each benchmark forks its peer: for the channel an echo reader on a
// suspended channel (as the root coprocess runs), for the raw case a loop of
// read() and write(). Per round trip the end prints, for both and from the
// medians of the repetitions: the wall-clock time, the CPU time of the
// caller and of the peer, and the system calls of each side. A wall-clock
// ratio near 1 can hide extra work behind the process wake-ups; the CPU
// times and system calls show it.
//
// The system calls are counted in a separate, untimed pass: the round trips
// run in a child under ptrace, which stops at the entry and at the exit of
// every system call of the child and of the peer it forks, as the kernel
// reports them. The pass runs n and 2n round trips and takes the
// difference, so that setting up and tearing down do not count.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "bench/MedianReporter.h"
#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/rdr/Exception.h"

namespace {

const int bodySize = 64;

// Reads the body of "ping" and answers "pong" with the same bytes; on the
// other side keeps the body of "pong".
class Echo : public io::MsgIpc::Reader {
public:
  Echo(io::MsgIpc* ch, const char* name) : io::MsgIpc::Reader(ch) { ch->registerReader(name, this); }
  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* ch) override
  {
    const uint8_t* body = is->readBytes(buf, bodySize);
    if (strcmp(name, "ping") == 0) {
      rdr::FramedOutStream* os = ch->startMessage("pong");
      os->writeBytes(body, bodySize);
      os->endMsg(true);
    } else {
      memcpy(buf, body, bodySize);
    }
    return true;
  }
  uint8_t buf[bodySize];
};

[[noreturn]] void serveChannel(int fd)
{
  io::MsgIpc ch(nullptr, "RootCoprocess", true);
  ch.accept(new io::FdIo(fd, true, false, -1, -1, true));
  Echo echo(&ch, "ping");
  try {
    for (;;)
      ch.readMessage();
  } catch (rdr::EndOfStream&) {
    _exit(0);
  } catch (...) {
    _exit(1);
  }
}

[[noreturn]] void serveRaw(int fd)
{
  uint8_t buf[bodySize];
  for (;;) {
    int got = 0;
    while (got < bodySize) {
      ssize_t n = read(fd, buf + got, bodySize - got);
      if (n <= 0)
        _exit(n == 0 ? 0 : 1);
      got += static_cast<int>(n);
    }
    if (write(fd, buf, bodySize) != bodySize)
      _exit(1);
  }
}

pid_t startPeer(int* parentEnd, void (*serve)(int))
{
  int fds[2];
  createSocketPair(fds);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    serve(fds[1]);
  }
  close(fds[1]);
  *parentEnd = fds[0];
  return pid;
}

// Whether the peer ended with status 0; *cpuSeconds is the CPU time it used.
bool peerEndedWell(pid_t pid, double* cpuSeconds)
{
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid)
    return false;
  *cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One side of a run of round trips: the caller's end of the link and its
// peer.
class ChannelTrips {
public:
  ChannelTrips() : peer(startPeer(&fd, serveChannel)), ch(nullptr, "root", true)
  {
    for (int i = 0; i < bodySize; i++)
      body[i] = static_cast<uint8_t>(i * 131 + 7);
    ch.accept(new io::FdIo(fd, true, false, -1, -1, true));
    reply.reset(new Echo(&ch, "pong"));
  }
  void trip()
  {
    rdr::FramedOutStream* os = ch.startMessage("ping");
    os->writeBytes(body, bodySize);
    os->endMsg(true);
    ch.readMessage("pong");
  }
  bool intact() const { return memcmp(reply->buf, body, bodySize) == 0; }
  // Closes the link; whether the peer then ended well.
  bool finish(double* peerCpu)
  {
    reply.reset();
    ch.close(false);
    return peerEndedWell(peer, peerCpu);
  }

  int fd;
  pid_t peer;
  io::MsgIpc ch;
  uint8_t body[bodySize];
  std::unique_ptr<Echo> reply;
};

class RawTrips {
public:
  RawTrips() : peer(startPeer(&fd, serveRaw))
  {
    for (int i = 0; i < bodySize; i++)
      out[i] = static_cast<uint8_t>(i * 131 + 7);
  }
  bool trip()
  {
    if (write(fd, out, bodySize) != bodySize)
      return false;
    int got = 0;
    while (got < bodySize) {
      ssize_t n = read(fd, in + got, bodySize - got);
      if (n <= 0)
        return false;
      got += static_cast<int>(n);
    }
    return true;
  }
  bool finish(double* peerCpu)
  {
    close(fd);
    return peerEndedWell(peer, peerCpu);
  }

  int fd;
  pid_t peer;
  uint8_t out[bodySize], in[bodySize];
};

void msgIpcRoundTrip(benchmark::State& state)
{
  ChannelTrips trips;
  for (auto _ : state)
    trips.trip();
  if (!trips.intact())
    state.SkipWithError("the reply changed the bytes");
  double peerCpu = 0;
  if (!trips.finish(&peerCpu))
    state.SkipWithError("the peer failed");
  state.counters["peerCpu"] = benchmark::Counter(peerCpu, benchmark::Counter::kAvgIterations);
}

void rawRoundTrip(benchmark::State& state)
{
  RawTrips trips;
  for (auto _ : state) {
    if (!trips.trip()) {
      state.SkipWithError("read or write");
      break;
    }
  }
  double peerCpu = 0;
  if (!trips.finish(&peerCpu))
    state.SkipWithError("the peer failed");
  state.counters["peerCpu"] = benchmark::Counter(peerCpu, benchmark::Counter::kAvgIterations);
}

BENCHMARK(rawRoundTrip)->UseRealTime();
BENCHMARK(msgIpcRoundTrip)->UseRealTime();

template <class Trips>
void runTrips(int n)
{
  Trips trips;
  for (int i = 0; i < n; i++)
    trips.trip();
  double peerCpu;
  _exit(trips.finish(&peerCpu) ? 0 : 1);
}

struct SyscallCount {
  long caller = 0;
  long peer = 0;
};

// Runs n round trips in a traced child and counts the system calls of the
// child and of the peer it forks. False when tracing is not allowed.
bool countSyscalls(void (*run)(int), int n, SyscallCount* count)
{
  pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      _exit(2);
    raise(SIGSTOP);
    run(n);
  }
  int status;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
  }
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_EXITKILL);
  ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
  std::map<pid_t, long> stops;
  bool ok = true;
  for (;;) {
    pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0)
      break;
    if (!WIFSTOPPED(status)) {
      if (pid == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        ok = false;
      continue;
    }
    int sig = WSTOPSIG(status);
    if (sig == (SIGTRAP | 0x80)) {
      stops[pid]++;
      sig = 0;
    } else if (sig == SIGTRAP || (sig == SIGSTOP && pid != child && !stops.count(pid))) {
      // The fork event, and the stop in which a traced new process starts.
      stops[pid] += 0;
      sig = 0;
    }
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
  }
  // One stop at the entry and one at the exit of each call.
  for (const auto& s : stops) {
    if (s.first == child)
      count->caller = s.second / 2;
    else
      count->peer += s.second / 2;
  }
  return ok;
}

// System calls per round trip of each side, without those of setting up and
// tearing down.
bool syscallsPerTrip(void (*run)(int), double* caller, double* peer)
{
  const int n = 2000;
  SyscallCount once, twice;
  if (!countSyscalls(run, n, &once) || !countSyscalls(run, 2 * n, &twice))
    return false;
  *caller = static_cast<double>(twice.caller - once.caller) / n;
  *peer = static_cast<double>(twice.peer - once.peer) / n;
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  MedianReporter::Figures raw, channel;
  if (!reporter.median("rawRoundTrip", &raw) || !reporter.median("msgIpcRoundTrip", &channel))
    return 0;
  std::printf("MsgIpc/raw round-trip time (medians): %.2f (%.2f us MsgIpc, %.2f us raw)\n",
              channel.realTime / raw.realTime, channel.realTime * 1e6, raw.realTime * 1e6);
  std::printf("CPU per round trip, caller + peer: MsgIpc %.2f + %.2f us, raw %.2f + %.2f us\n",
              channel.cpuTime * 1e6, channel.counters["peerCpu"] * 1e6, raw.cpuTime * 1e6,
              raw.counters["peerCpu"] * 1e6);
  double channelCaller, channelPeer, rawCaller, rawPeer;
  if (syscallsPerTrip(runTrips<ChannelTrips>, &channelCaller, &channelPeer) &&
      syscallsPerTrip(runTrips<RawTrips>, &rawCaller, &rawPeer)) {
    std::printf("System calls per round trip, caller + peer: MsgIpc %.2f + %.2f, raw %.2f + %.2f\n",
                channelCaller, channelPeer, rawCaller, rawPeer);
  } else {
    std::printf("System calls per round trip: not counted (ptrace not allowed)\n");
  }
  return 0;
}
