// The console report, plus for each benchmark the median of its runs, for
// the ratio lines that a benchmark program prints at the end.
//
// With --benchmark_repetitions every repetition is one run and the median
// is taken over them; with --benchmark_report_aggregates_only only the
// aggregates arrive, and the "median" aggregate is taken as it is. A single
// run is its own median.

#ifndef BENCH_MEDIANREPORTER_H
#define BENCH_MEDIANREPORTER_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
public:
  // Per iteration: seconds of real time, seconds of CPU time, and the
  // benchmark's counters as they are reported.
  struct Figures {
    double realTime = 0;
    double cpuTime = 0;
    std::map<std::string, double> counters;
  };

  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0)
        continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Iteration)
        repetitions[name].push_back(figuresOf(r));
      else if (r.aggregate_name == "median")
        medians[name] = figuresOf(r);
    }
  }

  // Runs the benchmarks that the command line selects, reporting to this
  // reporter; false when the command line holds an argument no one knows.
  //
  // The repetitions of all benchmarks run in one random interleaved order,
  // so that subject and reference alternate and a ratio compares runs made
  // under the same load, not one load against another that came later. The
  // command line can still turn it off, since a later flag wins.
  bool run(int* argc, char** argv)
  {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + *argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), interleave);
    args.push_back(nullptr);
    int n = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
    // What the library left, which no longer holds the flag given here.
    n = std::min(n, *argc);
    std::copy(args.begin(), args.begin() + n, argv);
    argv[n] = nullptr;
    *argc = n;
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
      return false;
    benchmark::RunSpecifiedBenchmarks(this);
    benchmark::Shutdown();
    return true;
  }

  // False when the benchmark did not run (filtered out, or failed).
  bool median(const std::string& name, Figures* out) const
  {
    auto aggregate = medians.find(name);
    if (aggregate != medians.end()) {
      *out = aggregate->second;
      return true;
    }
    auto runs = repetitions.find(name);
    if (runs == repetitions.end() || runs->second.empty())
      return false;
    const std::vector<Figures>& all = runs->second;
    out->realTime = medianOf(all, [](const Figures& f) { return f.realTime; });
    out->cpuTime = medianOf(all, [](const Figures& f) { return f.cpuTime; });
    for (const auto& counter : all.front().counters) {
      out->counters[counter.first] = medianOf(all, [&](const Figures& f) {
        auto c = f.counters.find(counter.first);
        return c == f.counters.end() ? 0.0 : c->second;
      });
    }
    return true;
  }

private:
  static Figures figuresOf(const Run& r)
  {
    Figures f;
    // An aggregate carries its statistic of the accumulated times and the
    // repetitions' common iteration count.
    f.realTime = r.real_accumulated_time / static_cast<double>(r.iterations);
    f.cpuTime = r.cpu_accumulated_time / static_cast<double>(r.iterations);
    for (const auto& c : r.counters)
      f.counters[c.first] = c.second.value;
    return f;
  }

  template <class Get>
  static double medianOf(const std::vector<Figures>& all, Get get)
  {
    std::vector<double> v;
    for (const Figures& f : all)
      v.push_back(get(f));
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  std::map<std::string, std::vector<Figures> > repetitions;
  std::map<std::string, Figures> medians;
};

#endif
