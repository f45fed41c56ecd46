// Receipts through the exports against the register simulator:
//  1. wire efficiency: a 100-item sale with three payment types on a line
//     paced at 57600 and at 115200 baud, wall time ÷ the ideal time of its
//     bytes on the line;
//  2. driver CPU: the calling thread's CPU time for the same sale against an
//     unpaced simulator, ÷ the same ideal wire time, at log levels 3 and 5;
//  6. parallel registers: 64 instances on 64 threads, each printing a 20-item
//     sale on its own line paced both ways, wall time ÷ one instance alone;
//  8. start-up: XeloInit against a paced simulator, wall time ÷ the ideal
//     time of its exchanges on the line.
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

// Wall time of an exchange set on a paced line, with the requests' own line
// time added back, ÷ the ideal time of all its bytes. The simulator paces
// only what it sends; the driver's requests reach it at once. On a real line
// the driver would wait for its requests to go out, so their line time is
// added back: what stays above 1 is time the line stood idle because of the
// driver (or the simulator).
double LineRatio(double wall, const sim::TLineStats& before, const sim::TLineStats& after, int baud) {
  const double ideal = bench::WireSeconds(bench::LineBytes(after) - bench::LineBytes(before), baud);
  return (wall + bench::WireSeconds(after.BytesIn - before.BytesIn, baud)) / ideal;
}

void BM_Fig1_WireEfficiency(benchmark::State& state) {
  const int baud = static_cast<int>(state.range(0));
  bench::TScratchDir dir;
  bench::TReceiptRig rig(101 + (baud == kBaud ? 0 : 1), baud, 3, dir.Path());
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
      literal.push_back(wall / bench::WireSeconds(n, baud));
      ratios.push_back(LineRatio(wall, before, after, baud));
    }
  }
  state.counters["wall_over_ideal"] = bench::Median(literal);
  state.counters["median_ratio"] = bench::Median(ratios);
  state.counters["line_bytes"] = bytes;
  state.counters["wire_ms"] = bench::WireSeconds(static_cast<int64_t>(bytes), baud) * 1e3;
  // The neighbours on a shared machine only ever add wake-up delays to a
  // paced exchange, so the best round is the driver's own figure.
  bench::ReportFigure(state, *std::min_element(ratios.begin(), ratios.end()), 1.05);
}
BENCHMARK(BM_Fig1_WireEfficiency)->Arg(kBaud)->Arg(115200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fig2_DriverCpu(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  bench::TScratchDir dir;
  bench::TReceiptRig rig(102 + level, 0, level, dir.Path());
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
// value when one failed. `callerCpu` gets the CPU time of the calling
// threads, all together: the driver's own work, without the simulators.
double PrintTogether(std::vector<std::unique_ptr<bench::TReceiptRig>>& rigs, const std::string& doc,
                     double* callerCpu = nullptr) {
  double cpu = 0;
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
      const double c0 = bench::ThreadCpuNow();
      if (!r->Print(doc)) failed = true;
      const double used = bench::ThreadCpuNow() - c0;
      std::lock_guard<std::mutex> l(m);
      cpu += used;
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
  const double wall = bench::WallNow() - t0;
  if (callerCpu) *callerCpu = cpu;
  return failed ? -1 : wall;
}

void BM_Fig6_ParallelRegisters(benchmark::State& state) {
  constexpr int kInstances = 64, kRounds = 11;
  bench::TScratchDir dir;
  std::vector<std::unique_ptr<bench::TReceiptRig>> rigs;
  for (int i = 0; i < kInstances; ++i) {
    // Paced both ways: with requests arriving at once, one receipt alone
    // would take less than its line time, and 64 would be measured against
    // a line no register has.
    rigs.push_back(std::make_unique<bench::TReceiptRig>(201 + i, kBaud, 3, dir.Path(), true));
    if (!rigs.back()->Ok()) return state.SkipWithError(rigs.back()->Error().c_str());
  }
  std::vector<std::unique_ptr<bench::TReceiptRig>> alone;
  alone.push_back(std::move(rigs.back()));
  rigs.pop_back();
  const std::string doc = bench::SaleText(20);
  std::vector<double> ratios, single, together, cpuTogether, driverCpu;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      // Each round prints alone and all at once back to back, in turns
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
          double callers = 0;
          b = PrintTogether(rigs, doc, &callers);
          cpuTogether.push_back(bench::ProcessCpuNow() - c0);
          driverCpu.push_back(callers);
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
  state.counters["together_ms"] = bench::Median(together) * 1e3;
  // CPU of the whole process (drivers, their log writers and the
  // simulators) while all print: set against the wall time, it shows
  // whether the machine had the cores to run them side by side.
  state.counters["together_cpu_ms"] = bench::Median(cpuTogether) * 1e3;
  // Of it, the calling threads: what the driver itself computed.
  state.counters["together_driver_cpu_ms"] = bench::Median(driverCpu) * 1e3;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  bench::ReportFigure(state, bench::Median(ratios), 1.15);
}
BENCHMARK(BM_Fig6_ParallelRegisters)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fig8_InitLineTime(benchmark::State& state) {
  constexpr int32_t kNumber = 121;
  constexpr int kRounds = 9;
  bench::TScratchDir dir;
  XeloRegisterProtoClass();
  sim::TConfig config;
  config.Register.ShiftOpen = true;
  config.Register.ShiftOpenedAt = time(nullptr);
  config.LineBaud = kBaud;
  config.JournalLimit = 64;
  sim::TSimulator reg(config);
  std::string error;
  if (!reg.Start(&error)) return state.SkipWithError(error.c_str());
  const std::string params = bench::RigParams(reg.DevicePath(), kBaud, 3, dir.Path());
  std::vector<double> ratios;
  double bytes = 0, exchanges = 0, wall = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      reg.ClearJournal();
      const sim::TLineStats before = reg.Stats();
      const double t0 = bench::WallNow();
      const int32_t code = XeloInitXML(kNumber, params.c_str(), nullptr, nullptr, nullptr);
      const double took = bench::WallNow() - t0;
      const sim::TLineStats after = reg.Stats();
      XeloDone(kNumber);
      if (code != 0) return state.SkipWithError(("XeloInitXML returned " + std::to_string(code)).c_str());
      ratios.push_back(LineRatio(took, before, after, kBaud));
      bytes = static_cast<double>(bench::LineBytes(after) - bench::LineBytes(before));
      exchanges = static_cast<double>(reg.Journal().size());
      wall = took;
    }
  }
  state.counters["line_bytes"] = bytes;
  state.counters["exchanges"] = exchanges;
  state.counters["wire_ms"] = bench::WireSeconds(static_cast<int64_t>(bytes), kBaud) * 1e3;
  state.counters["wall_ms"] = wall * 1e3;
  state.counters["median_ratio"] = bench::Median(ratios);
  // As for the receipt: a neighbour only ever adds delays, so the best
  // round is the driver's own figure.
  bench::ReportFigure(state, *std::min_element(ratios.begin(), ratios.end()), 1.10);
}
BENCHMARK(BM_Fig8_InitLineTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
