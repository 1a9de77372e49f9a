// Round trip of a small named message between two processes over the
// named-message channel, against a raw write/read ping-pong of the same
// number of bytes over the same kind of socket pair, measured in the same
// run. The ratio of the two round-trip times is printed at the end.
//
// Each benchmark forks its peer: for the channel an echo reader on a
// suspended channel (as the root coprocess runs), for the raw case a loop of
// read() and write().

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

bool peerEndedWell(pid_t pid)
{
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void msgIpcRoundTrip(benchmark::State& state)
{
  int fd;
  pid_t peer = startPeer(&fd, serveChannel);
  uint8_t body[bodySize];
  for (int i = 0; i < bodySize; i++)
    body[i] = static_cast<uint8_t>(i * 131 + 7);
  {
    io::MsgIpc ch(nullptr, "root", true);
    ch.accept(new io::FdIo(fd, true, false, -1, -1, true));
    Echo reply(&ch, "pong");
    for (auto _ : state) {
      rdr::FramedOutStream* os = ch.startMessage("ping");
      os->writeBytes(body, bodySize);
      os->endMsg(true);
      ch.readMessage("pong");
    }
    if (memcmp(reply.buf, body, bodySize) != 0)
      state.SkipWithError("the reply changed the bytes");
  }
  if (!peerEndedWell(peer))
    state.SkipWithError("the peer failed");
}

void rawRoundTrip(benchmark::State& state)
{
  int fd;
  pid_t peer = startPeer(&fd, serveRaw);
  uint8_t out[bodySize], in[bodySize];
  for (int i = 0; i < bodySize; i++)
    out[i] = static_cast<uint8_t>(i * 131 + 7);
  for (auto _ : state) {
    if (write(fd, out, bodySize) != bodySize) {
      state.SkipWithError("write");
      break;
    }
    int got = 0;
    while (got < bodySize) {
      ssize_t n = read(fd, in + got, bodySize - got);
      if (n <= 0) {
        state.SkipWithError("read");
        break;
      }
      got += static_cast<int>(n);
    }
  }
  close(fd);
  if (!peerEndedWell(peer))
    state.SkipWithError("the peer failed");
}

BENCHMARK(rawRoundTrip)->UseRealTime();
BENCHMARK(msgIpcRoundTrip)->UseRealTime();

// The console report, plus each benchmark's time per round trip for the
// ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0)
        continue;
      perTrip[r.run_name.function_name] = r.real_accumulated_time / r.iterations;
    }
  }

  std::map<std::string, double> perTrip;
};

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto raw = reporter.perTrip.find("rawRoundTrip");
  auto channel = reporter.perTrip.find("msgIpcRoundTrip");
  if (raw == reporter.perTrip.end() || channel == reporter.perTrip.end())
    return 0;
  std::printf("MsgIpc/raw round-trip time: %.2f (%.2f us MsgIpc, %.2f us raw)\n",
              channel->second / raw->second, channel->second * 1e6, raw->second * 1e6);
  return 0;
}
