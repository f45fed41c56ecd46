// The print service (xelo-server, started as a program) against register
// simulators, as its HTTP clients see it:
//  S1. a 10-item sale as a client waits for it: POST ?wait= from request to
//      answer, less the same sale through the exports in this process (the
//      command-line host's call path), ÷ the latter; both on registers paced
//      at 57600 baud, in turns;
//  S1a. the server's overhead per receipt: a 20-item sale through the server
//      less the same through the exports, both on registers that answer at
//      once, ÷ the sale's ideal time on a 57600-baud line (S1a8: the same
//      with 8 clients following the event stream);
//  S2. 16 (S2b: 64) registers through one server, each printing a sale on its
//      own paced line, wall time ÷ one register alone through the same server;
//  S3. the API's own rate: tasks accepted per second from 8 clients on kept-
//      alive connections, the register answering at once;
//  RefS2b. S2b's floor: the same sales through the exports alone, 64
//      registers in this process at once ÷ one alone (what the simulators
//      and drivers themselves cost when 64 lines run together);
//  S4. POST /tasks and GET /tasks?order=newest (median and 99th percentile)
//      with a million stored tasks ÷ the same with an empty store, two
//      servers side by side, asked in turns.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>
#include <sqlite3.h>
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
  // `storedTasks`: the store starts with that many finished receipts in it.
  TServerRig(int registers, int baud, int64_t storedTasks = 0) {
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
          << XELO_LIBRARY_PATH << "\"\nlogs = \"" << dir_.File("logs")
          << "\"\naccess_log = \"\"\n"
          // at most half of the threads wait for tasks: room for every register's client
          << "http_threads = " << std::max(64, 4 * registers) << "\n";
      for (int i = 0; i < registers; ++i)
        cfg << "[[register]]\nid = \"r" << i << "\"\nPortPath = \"" << dir_.File("reg" + std::to_string(i))
            << "\"\nBaudRate = " << (baud ? baud : kBaud) << "\nLogLevel = 3\n";
    }
    if (storedTasks > 0) {
      // The server makes its store, then it is filled behind its back.
      if (!StartServer()) return;
      StopServer();
      port_ = 0;
      if (!Fill(storedTasks)) return;
    }
    StartServer();
  }
  ~TServerRig() {
    StopServer();
    for (auto& s : sims_) s->Stop();
  }

  bool StartServer() {
    // A file of its own per start: an earlier start's line must not be read for this one's.
    const std::string out = dir_.File("server" + std::to_string(++starts_) + ".out"), config = dir_.File("server.toml");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // a benchmark stopped half-way leaves no server behind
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
      if (at != std::string::npos && text.find(" with ", at) != std::string::npos)
        port_ = std::stoi(text.substr(at + 23));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == 0) error_ = "xelo-server did not start";
    return port_ != 0;
  }
  void StopServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Finished receipts straight into the store's table, in one transaction.
  bool Fill(int64_t count) {
    sqlite3* db = nullptr;
    const std::string path = dir_.File("tasks.db");
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    const std::string doc = bench::SaleText(3);
    std::string sql =
        "BEGIN; WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(count) +
        ") INSERT INTO tasks(id, register, kind, document, request, state, result_code, doc_number, created_at,"
        " started_at, finished_at) SELECT printf('fill-%012d', n), 'r0', 'fiscal', ?1, '{}', 'done', 0, n,"
        " strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),"
        " strftime('%Y-%m-%dT%H:%M:%fZ', 'now') FROM c; COMMIT;";
    sqlite3_stmt* st = nullptr;
    const char* rest = sql.c_str();
    ok = ok && sqlite3_exec(db, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr) == SQLITE_OK;
    while (ok && *rest) {
      ok = sqlite3_prepare_v2(db, rest, -1, &st, &rest) == SQLITE_OK;
      if (!ok || !st) break;
      sqlite3_bind_text(st, 1, doc.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_finalize(st);
      st = nullptr;
    }
    if (!ok) error_ = std::string("filling the store: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return ok;
  }
  bool Ok() const { return error_.empty() && port_ != 0; }
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }
  sim::TSimulator& Sim(int i) { return *sims_[static_cast<size_t>(i)]; }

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
    const std::string body = json{{"id", TaskId(n)}, {"register", reg}, {"kind", "fiscal"}, {"document", doc}}.dump();
    return PostBody(c, body, reg, wait);
  }
  // As Post, the body made beforehand (the client's own work is not the server's).
  static bool PostBody(httplib::Client& c, const std::string& body, const std::string& reg, bool wait) {
    auto r = c.Post(wait ? "/api/v1/tasks?wait=60" : "/api/v1/tasks", body, "application/json");
    const bool ok = r && r->status == 201 &&
                    (!wait || json::parse(r->body, nullptr, false).value("state", "") == "done");
    if (!ok)
      std::fprintf(stderr, "task on %s: %s\n", reg.c_str(),
                   r ? r->body.c_str() : httplib::to_string(r.error()).c_str());
    return ok;
  }

 private:
  bench::TScratchDir dir_{"xelo-srv-bench"};
  std::vector<std::unique_ptr<sim::TSimulator>> sims_;
  std::string error_;
  pid_t pid_ = -1;
  int port_ = 0;
  int starts_ = 0;
};

std::atomic<int64_t> gTaskNo{1};

// The percentile `p` (0..1) of a sample, nearest rank.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

void BM_FigS1_ClientWaitPerSale(benchmark::State& state) {
  bench::TScratchDir dir;
  bench::TReceiptRig direct(302, kBaud, 3, dir.Path());
  if (!direct.Ok()) return state.SkipWithError(direct.Error().c_str());
  TServerRig server(1, kBaud);
  if (!server.Ok()) return state.SkipWithError(server.Error().c_str());
  auto client = server.Client();
  const std::string doc = bench::SaleText(10);
  constexpr int kRounds = 41;
  std::vector<double> ratios, viaServer, viaExports;
  for (auto _ : state) {
    for (int r = -1; r < kRounds; ++r) {
      const std::string body =
          json{{"id", TaskId(gTaskNo++)}, {"register", "r0"}, {"kind", "fiscal"}, {"document", doc}}.dump();
      double a = 0, b = 0;
      // In turns first one then the other, so a slow moment of the machine falls on both alike.
      for (int half = 0; half < 2; ++half) {
        const double t0 = bench::WallNow();
        if ((half == 0) == (r % 2 == 0)) {
          if (!direct.Print(doc)) return state.SkipWithError(direct.Error().c_str());
          a = bench::WallNow() - t0;
        } else {
          if (!TServerRig::PostBody(*client, body, "r0", true)) return state.SkipWithError("a task failed");
          b = bench::WallNow() - t0;
        }
      }
      if (r < 0) continue;  // the first of each: instances and connections warm
      viaExports.push_back(a);
      viaServer.push_back(b);
      ratios.push_back((b - a) / a);
    }
  }
  state.counters["exports_ms"] = bench::Median(viaExports) * 1e3;
  state.counters["server_ms"] = bench::Median(viaServer) * 1e3;
  state.counters["server_p90_ms"] = Percentile(viaServer, 0.9) * 1e3;
  bench::ReportFigure(state, bench::Median(ratios), 0.05);
}
BENCHMARK(BM_FigS1_ClientWaitPerSale)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Clients that follow the event stream while they live (read everything, as a page does).
class TStreamClients {
 public:
  TStreamClients(int port, int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this, port] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(120, 0);
        c.Get("/api/v1/events", [this](const char*, size_t n) {
          if (n > 0) ++chunks_;
          return !stop_;
        });
      });
  }
  ~TStreamClients() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  int64_t Chunks() const { return chunks_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> chunks_{0};
  std::vector<std::thread> threads_;
};

// S1a with streamClients following the event stream meanwhile.
void ServerOverheadPerReceipt(benchmark::State& state, int streamClients) {
  bench::TScratchDir dir;
  bench::TReceiptRig direct(301, 0, 3, dir.Path());
  if (!direct.Ok()) return state.SkipWithError(direct.Error().c_str());
  TServerRig server(1, 0);
  if (!server.Ok()) return state.SkipWithError(server.Error().c_str());
  auto client = server.Client();
  const auto streams = std::make_unique<TStreamClients>(server.Port(), streamClients);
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
  if (streamClients > 0) state.counters["stream_chunks"] = static_cast<double>(streams->Chunks());
  bench::ReportFigure(state, bench::Median(ratios), 0.01);
}

void BM_FigS1a_ServerOverheadPerReceipt(benchmark::State& state) { ServerOverheadPerReceipt(state, 0); }
// The same with 8 clients following the event stream: the stream must leave it unchanged.
void BM_FigS1a8_ServerOverheadWithEightEventStreams(benchmark::State& state) { ServerOverheadPerReceipt(state, 8); }
BENCHMARK(BM_FigS1a_ServerOverheadPerReceipt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FigS1a8_ServerOverheadWithEightEventStreams)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// One sale alone against one on each of `registers` at once, in turns first
// one then the other; the first round warms every instance. `together(n)`:
// the wall time of a sale on each of the first n registers at once (negative:
// a failure). The median ratio; false when a sale failed.
bool AloneAgainstAll(benchmark::State& state, int registers, const std::function<double(int)>& together,
                     double& ratio) {
  constexpr int kRounds = 7;
  std::vector<double> ratios, alone, all;
  for (auto _ : state) {
    for (int r = -1; r < kRounds; ++r) {
      double a = 0, b = 0;
      for (int half = 0; half < 2; ++half) {
        if ((half == 0) == (r % 2 == 0))
          a = together(1);
        else
          b = together(registers);
      }
      if (a < 0 || b < 0) return false;
      if (r < 0) continue;
      alone.push_back(a);
      all.push_back(b);
      ratios.push_back(b / a);
    }
  }
  state.counters["alone_ms"] = bench::Median(alone) * 1e3;
  state.counters["all_ms"] = bench::Median(all) * 1e3;
  ratio = bench::Median(ratios);
  return true;
}

void ManyRegistersThroughOneServer(benchmark::State& state, int registers, double goal) {
  TServerRig server(registers, kBaud);
  if (!server.Ok()) return state.SkipWithError(server.Error().c_str());
  const std::string doc = bench::SaleText(10);
  double ratio = 0;
  if (!AloneAgainstAll(
          state, registers, [&](int n) { return PrintTogether(server, n, doc); }, ratio))
    return state.SkipWithError("a task failed");
  bench::ReportFigure(state, ratio, goal);
}

void BM_FigS2_SixteenRegistersThroughOneServer(benchmark::State& state) {
  ManyRegistersThroughOneServer(state, 16, 1.10);
}
BENCHMARK(BM_FigS2_SixteenRegistersThroughOneServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FigS2b_SixtyFourRegistersThroughOneServer(benchmark::State& state) {
  ManyRegistersThroughOneServer(state, 64, 1.15);
}
BENCHMARK(BM_FigS2b_SixtyFourRegistersThroughOneServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// One request's latency against each server in turns; the worse of the
// median and the 99th percentile ratios.
void BM_FigS4_ApiAtAMillionTasks(benchmark::State& state) {
  constexpr int64_t kStored = 1000000;
  constexpr int kRequests = 400;
  TServerRig empty(1, 0), full(1, 0, kStored);
  if (!empty.Ok()) return state.SkipWithError(empty.Error().c_str());
  if (!full.Ok()) return state.SkipWithError(full.Error().c_str());
  std::unique_ptr<httplib::Client> clients[2] = {empty.Client(), full.Client()};
  // [server][0: POST, 1: GET newest, 2: GET newest of the finished, 3: GET the next page by before,
  // 4: GET newest of the queued (none among the million), 5: GET newest of one register]
  std::vector<double> took[2][6];
  double worst = 0;
  for (auto _ : state) {
    for (int k = -20; k < kRequests; ++k) {
      for (int half = 0; half < 2; ++half) {
        const int s = (half + k) % 2 == 0 ? 0 : 1;
        httplib::Client& c = *clients[s];
        const std::string body =
            json{{"id", TaskId(gTaskNo++)}, {"register", "r0"}, {"kind", "drawer"}, {"drawer", 1}}.dump();
        double t0 = bench::WallNow();
        auto p = c.Post("/api/v1/tasks", body, "application/json");
        const double post = bench::WallNow() - t0;
        t0 = bench::WallNow();
        auto g = c.Get("/api/v1/tasks?order=newest&limit=50");
        const double get = bench::WallNow() - t0;
        t0 = bench::WallNow();
        auto f = c.Get("/api/v1/tasks?order=newest&limit=50&state=done");
        const double filtered = bench::WallNow() - t0;
        int64_t before = 0;
        if (g && g->status == 200) {
          const json page = json::parse(g->body, nullptr, false);
          if (page.is_object() && page["next_before"].is_number()) before = page["next_before"].get<int64_t>();
        }
        t0 = bench::WallNow();
        auto n = c.Get("/api/v1/tasks?order=newest&limit=50&before=" + std::to_string(before > 0 ? before : 1));
        const double next = bench::WallNow() - t0;
        t0 = bench::WallNow();
        auto q = c.Get("/api/v1/tasks?order=newest&limit=50&state=queued");
        const double queued = bench::WallNow() - t0;
        t0 = bench::WallNow();
        auto one = c.Get("/api/v1/tasks?order=newest&limit=50&register=r0");
        const double ofOne = bench::WallNow() - t0;
        if (!p || p->status != 201 || !g || g->status != 200 || !f || f->status != 200 || !n || n->status != 200 ||
            !q || q->status != 200 || !one || one->status != 200)
          return state.SkipWithError("a request failed");
        if (k < 0) continue;
        took[s][0].push_back(post);
        took[s][1].push_back(get);
        took[s][2].push_back(filtered);
        took[s][3].push_back(next);
        took[s][4].push_back(queued);
        took[s][5].push_back(ofOne);
      }
    }
  }
  static const char* const kNames[] = {"post",          "newest",        "newest_done",
                                       "newest_before", "newest_queued", "newest_register"};
  for (int i = 0; i < 6; ++i) {
    const double median = bench::Median(took[1][i]) / bench::Median(took[0][i]);
    const double p99 = Percentile(took[1][i], 0.99) / Percentile(took[0][i], 0.99);
    state.counters[std::string(kNames[i]) + "_ms"] = bench::Median(took[1][i]) * 1e3;
    state.counters[std::string(kNames[i]) + "_empty_ms"] = bench::Median(took[0][i]) * 1e3;
    state.counters[std::string(kNames[i]) + "_median_ratio"] = median;
    state.counters[std::string(kNames[i]) + "_p99_ratio"] = p99;
    worst = std::max({worst, median, p99});
  }
  bench::ReportFigure(state, worst, 1.5);
}
BENCHMARK(BM_FigS4_ApiAtAMillionTasks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

namespace {
// The floor under S2/S2b: the same sales through the exports alone, one
// register against `registers` of them at once in this process.
void ManyRegistersDirect(benchmark::State& state, int registers) {
  bench::TScratchDir dir;
  std::vector<std::unique_ptr<bench::TReceiptRig>> rigs;
  for (int i = 0; i < registers; ++i) {
    rigs.push_back(std::make_unique<bench::TReceiptRig>(500 + i, kBaud, 0, dir.Path()));
    if (!rigs.back()->Ok()) return state.SkipWithError(rigs.back()->Error().c_str());
  }
  const std::string doc = bench::SaleText(10);
  auto together = [&](int count) {
    std::atomic<bool> failed{false};
    const double t0 = bench::WallNow();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
      threads.emplace_back([&, i] {
        if (!rigs[static_cast<size_t>(i)]->Print(doc)) failed = true;
      });
    for (auto& t : threads) t.join();
    return failed ? -1 : bench::WallNow() - t0;
  };
  double ratio = 0;
  if (!AloneAgainstAll(state, registers, together, ratio)) return state.SkipWithError("a sale failed");
  state.counters["ratio"] = ratio;
}
void BM_RefS2b_SixtyFourRegistersDirect(benchmark::State& state) { ManyRegistersDirect(state, 64); }
BENCHMARK(BM_RefS2b_SixtyFourRegistersDirect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
