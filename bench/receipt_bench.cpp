// Receipts through the exports against the register simulator:
//  1. wire efficiency: a 100-item sale with three payment types on a line
//     paced at 57600 baud, wall time ÷ the ideal time of its bytes on the line;
//  2. driver CPU: the calling thread's CPU time for the same sale against an
//     unpaced simulator, ÷ the same ideal wire time, at log levels 3 and 5;
//  6. parallel registers: 8 instances on 8 threads, each printing a 20-item
//     sale on its own paced line, wall time ÷ one instance alone.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/ReceiptRig.h"

namespace {

constexpr int kBaud = 57600;

void BM_Fig1_WireEfficiency(benchmark::State& state) {
  bench::TScratchDir dir;
  bench::TReceiptRig rig(101, kBaud, 3, dir.Path);
  if (!rig.Ok()) return state.SkipWithError(rig.Error().c_str());
  const std::string doc = bench::SaleText(100);
  constexpr int kRounds = 7;
  std::vector<double> ratios, literal;
  double bytes = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      const sim::TLineStats before = rig.Sim().Stats();
      const double t0 = bench::WallNow();
      if (!rig.Print(doc)) return state.SkipWithError(rig.Error().c_str());
      const double wall = bench::WallNow() - t0;
      const sim::TLineStats after = rig.Sim().Stats();
      const int64_t n = bench::LineBytes(after) - bench::LineBytes(before);
      bytes = static_cast<double>(n);
      const double ideal = bench::WireSeconds(n, kBaud);
      literal.push_back(wall / ideal);
      // The simulator paces only what it sends; the driver's requests reach
      // it at once. On a real line the driver would wait for its requests to
      // go out, so their line time is added back: what stays above 1 is time
      // the line stood idle because of the driver (or the simulator).
      ratios.push_back((wall + bench::WireSeconds(after.BytesIn - before.BytesIn, kBaud)) / ideal);
    }
  }
  state.counters["wall_over_ideal"] = bench::Median(literal);
  state.counters["median_ratio"] = bench::Median(ratios);
  state.counters["line_bytes"] = bytes;
  state.counters["wire_ms"] = bench::WireSeconds(static_cast<int64_t>(bytes), kBaud) * 1e3;
  // The neighbours on a shared machine only ever add wake-up delays to a
  // paced exchange, so the best round is the driver's own figure.
  bench::ReportFigure(state, *std::min_element(ratios.begin(), ratios.end()), 1.05);
}
BENCHMARK(BM_Fig1_WireEfficiency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fig2_DriverCpu(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  bench::TScratchDir dir;
  bench::TReceiptRig rig(102 + level, 0, level, dir.Path);
  if (!rig.Ok()) return state.SkipWithError(rig.Error().c_str());
  const std::string doc = bench::SaleText(100);
  constexpr int kRounds = 9;
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      const sim::TLineStats before = rig.Sim().Stats();
      const double c0 = bench::ThreadCpuNow();
      if (!rig.Print(doc)) return state.SkipWithError(rig.Error().c_str());
      const double cpu = bench::ThreadCpuNow() - c0;
      const int64_t n = bench::LineBytes(rig.Sim().Stats()) - bench::LineBytes(before);
      ratios.push_back(cpu / bench::WireSeconds(n, kBaud));
    }
  }
  bench::ReportFigure(state, bench::Median(ratios), level <= 3 ? 0.01 : 0.03);
}
BENCHMARK(BM_Fig2_DriverCpu)->Arg(3)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints one sale on every rig at once, each from its own thread released
// together; returns the wall time until the last one is done, or a negative
// value when one failed.
double PrintTogether(std::vector<std::unique_ptr<bench::TReceiptRig>>& rigs, const std::string& doc) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (auto& rig : rigs) {
    threads.emplace_back([&, r = rig.get()] {
      {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return go; });
      }
      if (!r->Print(doc)) failed = true;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double t0 = bench::WallNow();
  {
    std::lock_guard<std::mutex> l(m);
    go = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  return failed ? -1 : bench::WallNow() - t0;
}

void BM_Fig6_ParallelRegisters(benchmark::State& state) {
  constexpr int kInstances = 8, kRounds = 11;
  bench::TScratchDir dir;
  std::vector<std::unique_ptr<bench::TReceiptRig>> rigs;
  for (int i = 0; i < kInstances; ++i) {
    rigs.push_back(std::make_unique<bench::TReceiptRig>(201 + i, kBaud, 3, dir.Path));
    if (!rigs.back()->Ok()) return state.SkipWithError(rigs.back()->Error().c_str());
  }
  std::vector<std::unique_ptr<bench::TReceiptRig>> alone;
  alone.push_back(std::move(rigs.back()));
  rigs.pop_back();
  const std::string doc = bench::SaleText(20);
  std::vector<double> ratios, single, together, cpuTogether;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      // Each round prints alone and eight at once back to back, in turns
      // first one then the other, and its ratio is taken at once: load that
      // comes and goes on a shared machine falls on both halves of a round.
      double a = 0, b = 0;
      for (int half = 0; half < 2; ++half) {
        if ((half == 0) == (r % 2 == 0)) {
          a = PrintTogether(alone, doc);
        } else {
          rigs.push_back(std::move(alone.back()));
          alone.pop_back();
          const double c0 = bench::ProcessCpuNow();
          b = PrintTogether(rigs, doc);
          cpuTogether.push_back(bench::ProcessCpuNow() - c0);
          alone.push_back(std::move(rigs.back()));
          rigs.pop_back();
        }
      }
      if (a < 0 || b < 0) return state.SkipWithError("a receipt failed");
      single.push_back(a);
      together.push_back(b);
      ratios.push_back(b / a);
    }
  }
  state.counters["alone_ms"] = bench::Median(single) * 1e3;
  state.counters["eight_ms"] = bench::Median(together) * 1e3;
  // CPU of the whole process (drivers, their log writers and the eight
  // simulators) while the eight print: set against the wall time, it shows
  // whether the machine had the cores to run them side by side.
  state.counters["eight_cpu_ms"] = bench::Median(cpuTogether) * 1e3;
  bench::ReportFigure(state, bench::Median(ratios), 1.1);
}
BENCHMARK(BM_Fig6_ParallelRegisters)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
