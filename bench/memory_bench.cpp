// Resident memory per started driver instance: the process's resident set
// with 64 instances started (and their simulators), less the same process
// with only the simulators running, divided by 64. Run in a process of its
// own so no other benchmark's memory is counted.
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ReceiptRig.h"

namespace {

// Resident set of this process in bytes.
double ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  long pagesTotal = 0, pagesResident = 0;
  in >> pagesTotal >> pagesResident;
  return static_cast<double>(pagesResident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// A simulator with no instance on it yet, and the instance started later.
struct TSlot {
  std::unique_ptr<sim::TSimulator> Sim;
  int32_t Number = 0;
  bool Started = false;
};

void BM_Fig7_MemoryPerInstance(benchmark::State& state) {
  constexpr int kInstances = 64;
  bench::TScratchDir dir;
  XeloRegisterProtoClass();
  std::vector<TSlot> slots(kInstances);
  for (int i = 0; i < kInstances; ++i) {
    sim::TConfig config;
    config.Register.ShiftOpen = true;
    config.JournalLimit = 16;
    config.TapeLimit = 16;
    TSlot& slot = slots[static_cast<size_t>(i)];
    slot.Sim = std::make_unique<sim::TSimulator>(config);
    std::string error;
    if (!slot.Sim->Start(&error)) return state.SkipWithError(error.c_str());
    slot.Number = 301 + i;
  }
  double before = 0, after = 0;
  for (auto _ : state) {
    before = ResidentBytes();
    for (TSlot& s : slots) {
      const std::string params = bench::RigParams(s.Sim->DevicePath(), 0, 3, dir.Path());
      const int32_t code = XeloInitXML(s.Number, params.c_str(), nullptr, nullptr, nullptr);
      s.Started = true;
      if (code != 0) return state.SkipWithError(("XeloInitXML returned " + std::to_string(code)).c_str());
    }
    after = ResidentBytes();
  }
  for (TSlot& s : slots) {
    if (s.Started) XeloDone(s.Number);
    s.Sim->Stop();
  }
  const double perInstanceKiB = (after - before) / kInstances / 1024;
  state.counters["empty_kib"] = before / 1024;
  state.counters["started_kib"] = after / 1024;
  bench::ReportFigure(state, perInstanceKiB, 512);
}
BENCHMARK(BM_Fig7_MemoryPerInstance)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
