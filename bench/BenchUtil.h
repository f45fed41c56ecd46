#pragma once
// Helpers shared by the comparison benchmarks: a scratch folder, medians,
// clocks, and the counters every figure reports. A figure is measured inside
// one benchmark run with both sides interleaved, so the machine's load falls
// on both alike; the counters carry the ratio, the goal and whether it is met.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Files.h"

namespace bench {

// Item `i` (from 1) of the benchmark receipts: price and value in
// hundredths, quantity in thousandths.
struct TBenchItem {
  int Price;
  int Quantity;
  int64_t Value;
};
inline TBenchItem BenchItem(int i) {
  TBenchItem it;
  it.Price = 1000 + (i * 37) % 9000;
  it.Quantity = 1000 * (1 + i % 3);
  it.Value = static_cast<int64_t>(it.Price) * it.Quantity / 1000;
  return it;
}
// The opening tag of item `i` with the attributes every benchmark item has.
inline std::string BenchItemTag(int i, const TBenchItem& it, int department) {
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "<Item Id=\"%d\" Code=\"46%011d\" Name=\"Товар номер %d, упаковка 0,5 л\" Quantity=\"%d\" "
                "PriceToPay=\"%d\" Department=\"%d\" Value=\"%lld\">",
                i, i, i, it.Quantity, it.Price, department, static_cast<long long>(it.Value));
  return buf;
}

// A fresh folder under the temporary folder, removed with its content.
struct TScratchDir : support::TTempDir {
  explicit TScratchDir(const char* prefix = "xelo-bench") : TTempDir(prefix) {}
};

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  const auto middle = v.begin() + static_cast<std::ptrdiff_t>(mid);
  std::nth_element(v.begin(), middle, v.end());
  if (v.size() % 2) return v[mid];
  const double hi = v[mid];
  return (hi + *std::max_element(v.begin(), middle)) / 2;
}

// Seconds of wall time.
inline double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds of CPU time used by the calling thread.
inline double ThreadCpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds of CPU time used by the whole process.
inline double ProcessCpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The counters scripts/bench.sh reads: the measured ratio, the goal, and
// whether the ratio is on the right side of the goal (lower is better unless
// `higherIsBetter`).
inline void ReportFigure(benchmark::State& state, double ratio, double goal, bool higherIsBetter = false) {
  state.counters["ratio"] = ratio;
  state.counters["goal"] = goal;
  state.counters["higher_is_better"] = higherIsBetter ? 1 : 0;
  state.counters["met"] = (higherIsBetter ? ratio >= goal : ratio <= goal) ? 1 : 0;
}

}  // namespace bench
