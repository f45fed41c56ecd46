// The print service (xelo-server, started as a program) against register
// simulators, as its HTTP clients see it:
//  S1. overhead per receipt: a 20-item sale through the server (HTTP in,
//      queue, database, HTTP out, the number asked before the receipt) less
//      the same sale through the exports in this process, both against
//      registers that answer at once, ÷ the sale's ideal time on a 57600-baud
//      line;
//  S2. 16 registers through one server, each printing a sale on its own
//      paced line, wall time ÷ one register alone through the same server;
//  S3. the API's own rate: tasks accepted per second from 8 clients on kept-
//      alive connections, the register answering at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/ReceiptRig.h"

namespace {

using nlohmann::json;
constexpr int kBaud = 57600;

std::string TaskId(int64_t n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012llx", static_cast<unsigned>(getpid()),
                static_cast<unsigned long long>(n));
  return buf;
}

// The server on registers of its own (simulators in this process).
class TServerRig {
 public:
  TServerRig(int registers, int baud) {
    for (int i = 0; i < registers; ++i) {
      sim::TConfig c;
      c.LinkPath = dir_.File("reg" + std::to_string(i));
      c.LineBaud = baud;
      c.JournalLimit = 64;
      c.TapeLimit = 256;
      c.Register.WorkBegun = true;
      c.Register.ShiftOpen = true;
      c.Register.ShiftNumber = 1;
      c.Register.ShiftOpenedAt = time(nullptr);
      sims_.push_back(std::make_unique<sim::TSimulator>(c));
      if (!sims_.back()->Start(&error_)) return;
    }
    {
      std::ofstream cfg(dir_.File("server.toml"));
      cfg << "listen = \"127.0.0.1:0\"\ndatabase = \"" << dir_.File("tasks.db") << "\"\nlibrary = \""
          << XELO_LIBRARY_PATH << "\"\nlogs = \"" << dir_.File("logs") << "\"\naccess_log = \"\"\n"
          << "http_threads = 64\n";
      for (int i = 0; i < registers; ++i)
        cfg << "[[register]]\nid = \"r" << i << "\"\nPortPath = \"" << dir_.File("reg" + std::to_string(i))
            << "\"\nBaudRate = " << (baud ? baud : kBaud) << "\nLogLevel = 3\n";
    }
    const std::string out = dir_.File("server.out"), config = dir_.File("server.toml");
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(XELO_SERVER_PATH, "xelo-server", "--config", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::ifstream in(out);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos && text.find(" with ", at) != std::string::npos) port_ = std::stoi(text.substr(at + 23));
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == 0) error_ = "xelo-server did not start";
  }
  ~TServerRig() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    for (auto& s : sims_) s->Stop();
  }
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  sim::TSimulator& Sim(int i) { return *sims_[i]; }

  // A client of its own per thread; keep-alive connections.
  std::unique_ptr<httplib::Client> Client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    c->set_read_timeout(120, 0);
    return c;
  }
  // Posts a fiscal task; with wait, returns true when it ended done.
  static bool Post(httplib::Client& c, int64_t n, const std::string& reg, const std::string& doc, bool wait) {
    const json body{{"id", TaskId(n)}, {"register", reg}, {"kind", "fiscal"}, {"document", doc}};
    auto r = c.Post(wait ? "/api/v1/tasks?wait=60" : "/api/v1/tasks", body.dump(), "application/json");
    const bool ok = r && r->status == 201 && (!wait || json::parse(r->body, nullptr, false).value("state", "") == "done");
    if (!ok) std::fprintf(stderr, "task on %s: %s\n", reg.c_str(), r ? r->body.c_str() : httplib::to_string(r.error()).c_str());
    return ok;
  }

 private:
  bench::TScratchDir dir_{"xelo-srv-bench"};
  std::vector<std::unique_ptr<sim::TSimulator>> sims_;
  std::string error_;
  pid_t pid_ = -1;
  int port_ = 0;
};

std::atomic<int64_t> gTaskNo{1};

void BM_FigS1_ServerOverheadPerReceipt(benchmark::State& state) {
  bench::TScratchDir dir;
  bench::TReceiptRig direct(301, 0, 3, dir.Path);
  if (!direct.Ok()) return state.SkipWithError(direct.Error().c_str());
  TServerRig server(1, 0);
  if (!server.Ok()) return state.SkipWithError(server.Error().c_str());
  auto client = server.Client();
  const std::string doc = bench::SaleText(20);
  constexpr int kRounds = 15;
  std::vector<double> ratios, viaServer, viaExports;
  double wire = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      const sim::TLineStats before = direct.Sim().Stats();
      double t0 = bench::WallNow();
      if (!direct.Print(doc)) return state.SkipWithError(direct.Error().c_str());
      const double a = bench::WallNow() - t0;
      wire = bench::WireSeconds(bench::LineBytes(direct.Sim().Stats()) - bench::LineBytes(before), kBaud);
      t0 = bench::WallNow();
      if (!TServerRig::Post(*client, gTaskNo++, "r0", doc, true)) return state.SkipWithError("a task failed");
      const double b = bench::WallNow() - t0;
      viaExports.push_back(a);
      viaServer.push_back(b);
      ratios.push_back((b - a) / wire);
    }
  }
  state.counters["exports_ms"] = bench::Median(viaExports) * 1e3;
  state.counters["server_ms"] = bench::Median(viaServer) * 1e3;
  state.counters["wire_ms"] = wire * 1e3;
  bench::ReportFigure(state, bench::Median(ratios), 0.01);
}
BENCHMARK(BM_FigS1_ServerOverheadPerReceipt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One sale on each of `count` registers from its own client thread, all
// released together; the wall time until the last is done (negative: a failure).
double PrintTogether(TServerRig& server, int count, const std::string& doc) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      auto c = server.Client();
      {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return go; });
      }
      if (!TServerRig::Post(*c, gTaskNo++, "r" + std::to_string(i), doc, true)) failed = true;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const double t0 = bench::WallNow();
  {
    std::lock_guard<std::mutex> l(m);
    go = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  return failed ? -1 : bench::WallNow() - t0;
}

void BM_FigS2_SixteenRegistersThroughOneServer(benchmark::State& state) {
  constexpr int kRegisters = 16, kRounds = 7;
  TServerRig server(kRegisters, kBaud);
  if (!server.Ok()) return state.SkipWithError(server.Error().c_str());
  const std::string doc = bench::SaleText(10);
  std::vector<double> ratios, alone, all;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      // Alone and all sixteen back to back, in turns first one then the other.
      double a = 0, b = 0;
      for (int half = 0; half < 2; ++half) {
        if ((half == 0) == (r % 2 == 0)) a = PrintTogether(server, 1, doc);
        else b = PrintTogether(server, kRegisters, doc);
      }
      if (a < 0 || b < 0) return state.SkipWithError("a task failed");
      alone.push_back(a);
      all.push_back(b);
      ratios.push_back(b / a);
    }
  }
  state.counters["alone_ms"] = bench::Median(alone) * 1e3;
  state.counters["sixteen_ms"] = bench::Median(all) * 1e3;
  bench::ReportFigure(state, bench::Median(ratios), 1.1);
}
BENCHMARK(BM_FigS2_SixteenRegistersThroughOneServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FigS3_ApiRate(benchmark::State& state) {
  constexpr int kClients = 8, kPerClient = 400;
  TServerRig server(1, 0);
  if (!server.Ok()) return state.SkipWithError(server.Error().c_str());
  // The register's tasks: a drawer pulse, answered at once.
  std::vector<double> rates;
  for (auto _ : state) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const double t0 = bench::WallNow();
    for (int i = 0; i < kClients; ++i)
      threads.emplace_back([&] {
        auto c = server.Client();
        for (int k = 0; k < kPerClient; ++k) {
          const json body{{"id", TaskId(gTaskNo++)}, {"register", "r0"}, {"kind", "drawer"}, {"drawer", 1}};
          auto r = c->Post("/api/v1/tasks", body.dump(), "application/json");
          if (!r || r->status != 201) failed = true;
        }
      });
    for (auto& t : threads) t.join();
    const double wall = bench::WallNow() - t0;
    if (failed) return state.SkipWithError("a task was refused");
    rates.push_back(kClients * kPerClient / wall);
  }
  state.counters["tasks_per_s"] = bench::Median(rates);
  bench::ReportFigure(state, bench::Median(rates), 2000, true);
}
BENCHMARK(BM_FigS3_ApiRate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
