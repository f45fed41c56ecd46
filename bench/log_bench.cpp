// Cost of a log line for the caller, and how fast the writer drains lines
// into the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/uLog.h"
#include "common/uQueuedWriteFile.h"
#include "tests/support/Files.h"

namespace {
namespace fs = std::filesystem;

struct TBenchDir : support::TTempDir {
  TBenchDir() : TTempDir("xelo-log-bench") {}
};

const std::string kText = "-> 02 50 49 52 49 30 30 31 30 03 42 (GetStatusFlags) answer in 12 ms";

// Time of one Log call that is written: format, lock, copy into the ring
// (and wait for the writer whenever the ring is full).
void BM_LogWrittenLine(benchmark::State& state) {
  TBenchDir dir;
  TLog log(1, dir.Path(), 30, 104857600, 5);
  log.EndInitBlock();
  for (auto _ : state) log.Log(llSerial, kText);
  log.Sync(60000);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWrittenLine);

// Time of a call whose level is filtered out.
void BM_LogFilteredLine(benchmark::State& state) {
  TBenchDir dir;
  TLog log(1, dir.Path(), 30, 104857600, 3);
  log.EndInitBlock();
  for (auto _ : state) log.Log(llTalk, kText);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFilteredLine);

// Lines from several threads at once.
void BM_LogContended(benchmark::State& state) {
  static TBenchDir* dir = nullptr;
  static TLog* log = nullptr;
  if (state.thread_index() == 0) {
    dir = new TBenchDir;
    log = new TLog(1, dir->Path(), 30, 104857600, 5);
    log->EndInitBlock();
  }
  for (auto _ : state) log->Log(llSerial, kText);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete log;
    delete dir;
  }
}
BENCHMARK(BM_LogContended)->Threads(2)->Threads(4)->UseRealTime();

// Writer throughput: a batch of lines queued and drained into the file;
// items/s are lines per second, bytes/s the file bandwidth.
void BM_WriterThroughput(benchmark::State& state) {
  TBenchDir dir;
  const int lines = static_cast<int>(state.range(0));
  const std::string line = "2024.01.31 15:30:12.345 [SER]        " + kText + "\r\n";
  TQueuedWriteFile writer(dir.Path() + "/bench.log", 0, 102400, 30);
  for (auto _ : state) {
    for (int i = 0; i < lines; ++i) writer.Write(line);
    writer.Sync(60000);
  }
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(state.iterations() * lines * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_WriterThroughput)->Arg(1000)->Arg(20000)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
