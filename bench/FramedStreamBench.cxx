// Throughput of the framed streams over memory against a plain copy of the
// same bytes, measured in the same run.
//
// A framed round trip writes a 1 MiB message into a memory output stream
// through the V4 framing and reads it back out of memory into a destination
// buffer: two copies of the payload, as the plain copy makes (source to an
// intermediate buffer, intermediate buffer to the destination). The ratio of
// the two throughputs, from the median of the repetitions, is printed at the
// end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/MedianReporter.h"
#include "lib1/rdr/InStreamV4.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"

namespace {

const int messageSize = 1 << 20;

std::vector<uint8_t> source()
{
  std::vector<uint8_t> v(messageSize);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

void framedRoundTrip(benchmark::State& state)
{
  std::vector<uint8_t> src = source();
  std::vector<uint8_t> dst(messageSize);
  rdr::MemOutStream mem(messageSize + messageSize / 16);
  rdr::OutStreamV4 out(&mem);
  for (auto _ : state) {
    mem.clear();
    out.startMsg();
    out.writeBytes(src.data(), messageSize);
    out.endMsg(false);
    rdr::MemInStream wire(mem.data(), mem.length());
    rdr::InStreamV4 in(&wire);
    in.startMsg(true);
    const uint8_t* p = in.readBytes(dst.data(), messageSize);
    benchmark::DoNotOptimize(p);
    in.endMsg();
    benchmark::ClobberMemory();
  }
  if (std::memcmp(dst.data(), src.data(), messageSize) != 0)
    state.SkipWithError("round trip changed the bytes");
  state.SetBytesProcessed(state.iterations() * messageSize);
}

void plainCopy(benchmark::State& state)
{
  std::vector<uint8_t> src = source();
  std::vector<uint8_t> mid(messageSize);
  std::vector<uint8_t> dst(messageSize);
  for (auto _ : state) {
    std::memcpy(mid.data(), src.data(), messageSize);
    benchmark::ClobberMemory();
    std::memcpy(dst.data(), mid.data(), messageSize);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * messageSize);
}

BENCHMARK(plainCopy);
BENCHMARK(framedRoundTrip);

}  // namespace

int main(int argc, char** argv)
{
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  MedianReporter::Figures plain, framed;
  if (!reporter.median("plainCopy", &plain) || !reporter.median("framedRoundTrip", &framed))
    return 0;
  // Bytes per second from the median time per iteration.
  double plainRate = messageSize / plain.realTime;
  double framedRate = messageSize / framed.realTime;
  std::printf("framed/plain throughput (medians): %.2f (%.0f MiB/s framed, %.0f MiB/s plain)\n",
              framedRate / plainRate, framedRate / (1 << 20), plainRate / (1 << 20));
  return 0;
}
