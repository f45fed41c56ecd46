// The log's archiver against gzip -6: the same 100 MiB log file zipped by
// ZipSingleFile and compressed by the gzip program, in alternating rounds.
// The figure is CPU time (the calling thread's for the archiver, the child's
// user and system time for gzip): on a shared machine wall time mostly
// measures the neighbours. Wall times are reported beside it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "common/uZip.h"

// A pseudo-random log is written once, then each round runs both compressors over it as TRun
// samples, one in this process and one in a spawned child. A failed run ends the benchmark with an
// error, so medians are taken from complete sets. All files live in one scratch folder that goes
// away when the benchmark function returns.
extern char** environ;

namespace {

// 104857600 bytes. The writer stops after the line that reaches this, so the file may run over by
// part of a line.
constexpr size_t kFileSize = 100u << 20;

// Log-like content: time stamps, level tags, frames in hex and their
// decoded fields, with numbers that keep changing.
bool WriteLogFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // A fixed seed makes a given build write the same bytes on every run, so figures from separate
  // runs stay comparable.
  std::mt19937 rnd(12345);
  static const char* const kCommands[] = {"GetStatusFlags", "AddItem", "Payment", "OpenDoc", "CloseDoc", "PrintTEXT"};
  static const char* const kTags[] = {"SER", "PHY", "TLK", "DEV", "EXP"};
  size_t total = 0;
  char line[512];
  int ms = 0;
  while (total < kFileSize) {
    ms += static_cast<int>(rnd() % 40);
    const int cmd = static_cast<int>(rnd() % 6);
    // ms counts from 10:00:00: 3725042 gives 11:02:05.042. The hour wraps within 10 to 19, so it
    // keeps two digits.
    int n = std::snprintf(line, sizeof line, "2024.01.31 %02d:%02d:%02d.%03d [%s]       -> 02 ", 10 + ms / 3600000 % 10,
                          ms / 60000 % 60, ms / 1000 % 60, ms % 1000, kTags[rnd() % 5]);
    // 8 to 31 bytes at three characters each add at most 93 characters, so n stays far below the
    // 512 of the buffer and the size left, computed unsigned, cannot wrap.
    const int bytes = 8 + static_cast<int>(rnd() % 24);
    for (int i = 0; i < bytes; ++i)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X ",
                         static_cast<unsigned>(rnd() % 96 + 32));
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "(%s) answer in %u ms, sum %u.%02u\r\n",
                       kCommands[cmd], static_cast<unsigned>(rnd() % 200), static_cast<unsigned>(rnd() % 100000),
                       static_cast<unsigned>(rnd() % 100));
    std::fwrite(line, 1, static_cast<size_t>(n), f);
    total += static_cast<size_t>(n);
  }
  // Closing flushes what stdio still buffers, so a failure there also counts as a failed write.
  return std::fclose(f) == 0;
}

// Times are in seconds. Ok starts false, so an early return reads as a failed run.
struct TRun {
  double Wall = 0, Cpu = 0;
  bool Ok = false;
};

TRun RunArchiver(const std::string& source, const std::string& zip) {
  TRun r;
  std::string error;
  const double w0 = bench::WallNow(), c0 = bench::ThreadCpuNow();
  r.Ok = ZipSingleFile(zip, source, "bench.log", error);
  r.Cpu = bench::ThreadCpuNow() - c0;
  r.Wall = bench::WallNow() - w0;
  return r;
}

TRun RunGzip(const std::string& source, const std::string& out) {
  TRun r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the result file, truncated each round so no earlier output
  // remains.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // With -c gzip leaves the source in place, which the later rounds need.
  const char* argv[] = {"gzip", "-6", "-c", source.c_str(), nullptr};
  const double w0 = bench::WallNow();
  pid_t pid = 0;
  // posix_spawnp returns an error number, not -1. The wall time started above includes starting
  // the process.
  if (posix_spawnp(&pid, "gzip", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage ru{};
  // wait4 reaps the child and returns the usage of this child alone, so earlier rounds don't add
  // up in it.
  if (wait4(pid, &status, 0, &ru) != pid) return r;
  r.Wall = bench::WallNow() - w0;
  r.Cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  r.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

void BM_Fig5_ArchiveVsGzip(benchmark::State& state) {
  bench::TScratchDir dir;
  const std::string source = dir.File("bench.log");
  if (!WriteLogFile(source)) {
    state.SkipWithError("cannot write the log file");
    return;
  }
  constexpr int kRounds = 3;
  std::vector<double> oursCpu, theirsCpu, oursWall, theirsWall;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      for (int side = 0; side < 2; ++side) {
        // Even rounds start with the archiver, odd ones with gzip: ours, gzip, gzip, ours, ours,
        // gzip.
        const bool oursNow = (side == 0) == (r % 2 == 0);
        const TRun run = oursNow ? RunArchiver(source, dir.File("bench.log.zip"))
                                 : RunGzip(source, dir.File("bench.log.gz"));
        if (!run.Ok) {
          state.SkipWithError(oursNow ? "the archiver failed" : "gzip failed");
          return;
        }
        (oursNow ? oursCpu : theirsCpu).push_back(run.Cpu);
        (oursNow ? oursWall : theirsWall).push_back(run.Wall);
      }
    }
  }
  const double a = bench::Median(oursCpu), b = bench::Median(theirsCpu);
  state.counters["xelo_cpu_s"] = a;
  state.counters["gzip_cpu_s"] = b;
  state.counters["wall_ratio"] = bench::Median(oursWall) / bench::Median(theirsWall);
  // Lower is better: 4.2 s against 4.0 s gives 1.05 and meets the goal, 4.6 s gives 1.15 and
  // misses it.
  bench::ReportFigure(state, a / b, 1.1);
}
BENCHMARK(BM_Fig5_ArchiveVsGzip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
