// Region union and intersection against pixman's 32-bit regions, which use
// the same banded algorithm, on the same rectangle sets in the same run.
//
// The operands are the kind of regions an update builds: a few hundred
// rectangles of damage scattered over a 1920x1080 screen, united into one
// region each. The ratio of the CPU times, from the medians, is printed at
// the end (above 1 means ours is faster); the work is single-threaded, so CPU
// time is what a busy machine sways least.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench/MedianReporter.h"
#include "lib2/rfb/Region.h"

namespace {

std::vector<Rect> damage(unsigned seed, int n)
{
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> x(0, 1919), y(0, 1079), size(4, 120);
  std::vector<Rect> rects;
  for (int i = 0; i < n; i++) {
    int x1 = x(rng), y1 = y(rng);
    rects.push_back(Rect(x1, y1, std::min(x1 + size(rng), 1920), std::min(y1 + size(rng), 1080)));
  }
  return rects;
}

struct Operands {
  Operands()
  {
    std::vector<Rect> ra = damage(1, 300), rb = damage(2, 300);
    a.fromRects(ra);
    b.fromRects(rb);
    pixman_region32_init(&pa);
    pixman_region32_init(&pb);
    for (const Rect& r : ra)
      pixman_region32_union_rect(&pa, &pa, r.tl.x, r.tl.y, r.width(), r.height());
    for (const Rect& r : rb)
      pixman_region32_union_rect(&pb, &pb, r.tl.x, r.tl.y, r.width(), r.height());
  }
  ~Operands()
  {
    pixman_region32_fini(&pa);
    pixman_region32_fini(&pb);
  }
  Region a, b;
  pixman_region32_t pa, pb;
};

const Operands& operands()
{
  static Operands o;
  return o;
}

void oursUnion(benchmark::State& state)
{
  const Operands& o = operands();
  Region r;
  for (auto _ : state) {
    r.setUnion(o.a, o.b);
    benchmark::DoNotOptimize(r.data);
  }
  state.counters["boxes"] = r.numRects();
}

void pixmanUnion(benchmark::State& state)
{
  const Operands& o = operands();
  pixman_region32_t r;
  pixman_region32_init(&r);
  for (auto _ : state) {
    pixman_region32_union(&r, const_cast<pixman_region32_t*>(&o.pa), const_cast<pixman_region32_t*>(&o.pb));
    benchmark::DoNotOptimize(r.data);
  }
  state.counters["boxes"] = pixman_region32_n_rects(&r);
  pixman_region32_fini(&r);
}

void oursIntersect(benchmark::State& state)
{
  const Operands& o = operands();
  Region r;
  for (auto _ : state) {
    r.setIntersect(o.a, o.b);
    benchmark::DoNotOptimize(r.data);
  }
  state.counters["boxes"] = r.numRects();
}

void pixmanIntersect(benchmark::State& state)
{
  const Operands& o = operands();
  pixman_region32_t r;
  pixman_region32_init(&r);
  for (auto _ : state) {
    pixman_region32_intersect(&r, const_cast<pixman_region32_t*>(&o.pa), const_cast<pixman_region32_t*>(&o.pb));
    benchmark::DoNotOptimize(r.data);
  }
  state.counters["boxes"] = pixman_region32_n_rects(&r);
  pixman_region32_fini(&r);
}

BENCHMARK(pixmanUnion);
BENCHMARK(oursUnion);
BENCHMARK(pixmanIntersect);
BENCHMARK(oursIntersect);

}  // namespace

int main(int argc, char** argv)
{
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  for (const char* op : {"Union", "Intersect"}) {
    MedianReporter::Figures ours, ref;
    if (!reporter.median(std::string("ours") + op, &ours) || !reporter.median(std::string("pixman") + op, &ref))
      continue;
    std::printf("%s pixman/ours CPU time (medians): %.2f (%.2f us ours, %.2f us pixman)\n", op,
                ref.cpuTime / ours.cpuTime, ours.cpuTime * 1e6, ref.cpuTime * 1e6);
  }
  return 0;
}
