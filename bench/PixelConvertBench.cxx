// A 1920x1080 frame converted from 32-bit to 16-bit true colour (rgb888 to
// rgb565), by a buffer's combining copy and by pixman's compositing of the
// same frame, in the same run. The ratio of the rates, from the median CPU
// times, is printed at the end; the work is single-threaded, so CPU time is
// what a busy machine sways least. Our frame is checked against the pixel
// format's formulas after each run; a run whose frame differs fails.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <random>

#include "bench/MedianReporter.h"
#include "lib2/rfb/ManagedPixelBuffer.h"

namespace {

const int width = 1920, height = 1080;

void fillFrame(rfb::ManagedPixelBuffer& frame)
{
  std::mt19937 rng(3);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      frame.setPixel(Point(x, y), rng() & 0xffffff);
}

// The 16-bit pixel that the pixel format's formulas give for a 32-bit one:
// each component scaled to its maximum as (max * v + 127) / 255, which
// rounds. pixman truncates instead, so its pixels are no reference for ours.
uint32_t rgb565Of(uint32_t pixel)
{
  uint32_t r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
  return ((31 * r + 127) / 255) << 11 | ((63 * g + 127) / 255) << 5 | (31 * b + 127) / 255;
}

bool followsTheFormulas(const rfb::ManagedPixelBuffer& src, const rfb::ManagedPixelBuffer& dst)
{
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      if (dst.getPixel(Point(x, y)) != rgb565Of(src.getPixel(Point(x, y))))
        return false;
  return true;
}

void ours(benchmark::State& state)
{
  rfb::ManagedPixelBuffer src(PixelFormat::rgb888(), Point(width, height), nullptr);
  rfb::ManagedPixelBuffer dst(PixelFormat::rgb565(), Point(width, height), nullptr);
  fillFrame(src);
  for (auto _ : state) {
    src.combineRect(Point(0, 0), &dst, dst.getRect(), pixelOpCopy);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  if (!followsTheFormulas(src, dst))
    state.SkipWithError("a converted pixel differs from the formulas");
  state.SetItemsProcessed(state.iterations() * width * height);
}

void pixman(benchmark::State& state)
{
  rfb::ManagedPixelBuffer src(PixelFormat::rgb888(), Point(width, height), nullptr);
  rfb::ManagedPixelBuffer dst(PixelFormat::rgb565(), Point(width, height), nullptr);
  fillFrame(src);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height,
                                               reinterpret_cast<uint32_t*>(src.data), width * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_r5g6b5, width, height,
                                               reinterpret_cast<uint32_t*>(dst.data), width * 2);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, width, height);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * width * height);
}

BENCHMARK(pixman)->Unit(benchmark::kMillisecond);
BENCHMARK(ours)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  MedianReporter::Figures o, p;
  if (!reporter.median("ours", &o) || !reporter.median("pixman", &p))
    return 0;
  std::printf("ours/pixman rate (median CPU times): %.2f (%.2f ms ours, %.2f ms pixman per frame)\n",
              p.cpuTime / o.cpuTime, o.cpuTime * 1e3, p.cpuTime * 1e3);
  return 0;
}
