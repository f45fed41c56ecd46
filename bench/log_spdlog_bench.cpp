// The log against spdlog's asynchronous file logger: the same lines, at the
// same level, into a file in the same folder, with a line layout of the same
// length. Two figures:
//  - the caller's latency per line (median of every call timed alone), with
//    the queues kept from filling so only the caller's own cost is seen;
//  - the writer's throughput: lines per second from the first line queued
//    until every line is in the file and the writer has stopped.
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchUtil.h"
#include "common/uLog.h"

namespace {

const std::string kText = "-> 02 50 49 52 49 30 30 31 30 03 42 (GetStatusFlags) answer in 12 ms";
constexpr size_t kQueueSlots = 8192;

// The log as a driver instance makes it: level 5, past its init block.
std::unique_ptr<TLog> MakeLog(const std::string& folder) {
  auto log = std::make_unique<TLog>(1, folder, 30, 104857600, 5);
  log->EndInitBlock();
  return log;
}

struct TSpd {
  explicit TSpd(const std::string& file) {
    Pool = std::make_shared<spdlog::details::thread_pool>(kQueueSlots, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, true);
    Logger = std::make_shared<spdlog::async_logger>("bench", sink, Pool, spdlog::async_overflow_policy::block);
    // Time stamp, level tag and indent like the log's own lines.
    Logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y.%m.%d %H:%M:%S.%e [SER]        %v",
                                                                      spdlog::pattern_time_type::local, "\r\n"));
    Logger->set_level(spdlog::level::trace);
  }
  // Waits until the worker has taken every queued line.
  void Drain() {
    while (Pool->queue_size() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::shared_ptr<spdlog::details::thread_pool> Pool;
  std::shared_ptr<spdlog::async_logger> Logger;
};

// Median caller latency: batches small enough for either queue, drained
// between batches; the two loggers take turns batch by batch.
void BM_Fig3_LogLatency(benchmark::State& state) {
  constexpr int kBatches = 200, kBatch = 200;
  std::vector<double> ours, theirs;
  ours.reserve(kBatches * kBatch);
  theirs.reserve(kBatches * kBatch);
  for (auto _ : state) {
    bench::TScratchDir dir;
    auto log = MakeLog(dir.Path());
    TSpd spd(dir.File("spdlog.log"));
    for (int b = 0; b < kBatches; ++b) {
      for (int i = 0; i < kBatch; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        log->Log(llSerial, kText);
        const auto t1 = std::chrono::steady_clock::now();
        ours.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
      }
      log->Sync(60000);
      for (int i = 0; i < kBatch; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        spd.Logger->info(kText);
        const auto t1 = std::chrono::steady_clock::now();
        theirs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
      }
      spd.Drain();
    }
  }
  const double a = bench::Median(ours), b = bench::Median(theirs);
  state.counters["xelo_ns"] = a;
  state.counters["spdlog_ns"] = b;
  bench::ReportFigure(state, a / b, 1.0);
}
BENCHMARK(BM_Fig3_LogLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writer throughput ratio (ours ÷ theirs, higher is better), median of
// alternating rounds.
void BM_Fig3_WriterThroughput(benchmark::State& state) {
  constexpr int kLines = 200000, kRounds = 5;
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      {
        bench::TScratchDir dir;
        auto log = MakeLog(dir.Path());
        const double t0 = bench::WallNow();
        for (int i = 0; i < kLines; ++i) log->Log(llSerial, kText);
        log.reset();
        ours.push_back(kLines / (bench::WallNow() - t0));
      }
      {
        bench::TScratchDir dir;
        auto spd = std::make_unique<TSpd>(dir.File("spdlog.log"));
        const double t0 = bench::WallNow();
        for (int i = 0; i < kLines; ++i) spd->Logger->info(kText);
        spd.reset();  // the pool drains its queue and joins its worker
        theirs.push_back(kLines / (bench::WallNow() - t0));
      }
    }
  }
  const double a = bench::Median(ours), b = bench::Median(theirs);
  state.counters["xelo_lines_per_s"] = a;
  state.counters["spdlog_lines_per_s"] = b;
  bench::ReportFigure(state, a / b, 1.0, true);
}
BENCHMARK(BM_Fig3_WriterThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
