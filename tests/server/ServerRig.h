#pragma once
// The server as its clients see it: xelo-server started as a program on a
// configuration of the test's own, registers played by simulators on
// pseudo-terminals, and a plain HTTP client.
//
//   srvtest::TServerRig rig(2);                // two registers, shifts open
//   ASSERT_TRUE(rig.StartServer());
//   auto r = rig.Call("POST", "/api/v1/tasks?wait=20", body.dump());
//   EXPECT_EQ(r.Status, 201);
//   rig.Kill();                                // SIGKILL, as a power cut would
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/Simulator.h"
#include "support/GTestFolders.h"
#include "support/ReceiptXml.h"

namespace srvtest {

using nlohmann::json;

// One HTTP exchange: status (0 when the connection failed), body and headers.
struct TReply {
  int Status = 0;
  std::string Body;
  httplib::Headers Headers;
  json Json() const { return json::parse(Body, nullptr, false); }
  std::string Header(const std::string& name) const {
    const auto it = Headers.find(name);
    return it == Headers.end() ? std::string() : it->second;
  }
};

// A cash sale of `items` items at `kopecks` each; the total tells receipts apart on the tape.
using support::SaleXml;

// A task id of the test's own: the same n gives the same id.
inline std::string Uuid(int n, int group = 0) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", group, n);
  return buf;
}

inline json SaleTask(const std::string& id, const std::string& reg, int64_t kopecks, int items = 1) {
  return {{"id", id}, {"register", reg}, {"kind", "fiscal"}, {"document", SaleXml(kopecks, items)}};
}

// Totals ("ИТОГ =12.34") printed on a tape, in order, in hundredths.
inline std::vector<int64_t> TapeTotals(const std::vector<std::string>& tape) {
  std::vector<int64_t> out;
  for (const auto& line : tape) {
    if (line.rfind("ИТОГ", 0) != 0) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string v = line.substr(eq + 1);
    const auto dot = v.find('.');
    out.push_back(std::stoll(v.substr(0, dot)) * 100 + (dot == std::string::npos ? 0 : std::stoll(v.substr(dot + 1))));
  }
  return out;
}

// Waits until the register has executed the request the held answer belongs to.
inline bool WaitHeld(sim::TSimulator& s, uint8_t command) {
  for (int i = 0; i < 1500; ++i) {
    for (const auto& e : s.Requests(command))
      if (e.Executed && e.Fault.find("busy") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class TServerRig {
 public:
  static constexpr const char* kToken = "test-token-0123456789abcdef";

  explicit TServerRig(int registers, bool withToken = false) : withToken_(withToken) {
    for (int i = 0; i < registers; ++i) {
      sim::TConfig c;
      c.LinkPath = dir_.Path("reg" + std::to_string(i + 1));
      c.Register.WorkBegun = true;
      c.Register.ShiftOpen = true;
      c.Register.ShiftNumber = 7;
      c.Register.ShiftOpenedAt = time(nullptr);
      c.Register.Cash = 100000;
      // Each till its own factory number, as two real ones have (and as
      // xelo-sim --serial gives them): the service tells them apart by it.
      c.Register.FactoryNumber = Serial(i);
      links_.push_back(c.LinkPath);
      auto s = std::make_unique<sim::TSimulator>(c);
      std::string error;
      EXPECT_TRUE(s->Start(&error)) << error;
      sims_.push_back(std::move(s));
    }
  }

  ~TServerRig() {
    Stop();
    for (auto& s : sims_) s->Stop();
  }

  sim::TSimulator& Sim(int i = 0) { return *sims_.at(static_cast<size_t>(i)); }
  static std::string RegId(int i) { return "till-" + std::to_string(i + 1); }
  // Register i's factory number: 0491000000000001 for the first.
  static std::string Serial(int i) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0491%012d", i + 1);
    return buf;
  }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  int Port() const { return port_; }

  // Extra lines for the configuration's top level (before the registers).
  std::string ExtraConfig;
  // The task store; empty: tasks.db in the test's folder.
  std::string Database;
  // Extra lines for register i's table, by index.
  std::vector<std::string> RegisterExtra;

  std::string ConfigText() const {
    std::ostringstream c;
    c << "listen = \"127.0.0.1:0\"\n"
      << "database = \"" << (Database.empty() ? Path("tasks.db") : Database) << "\"\n"
      << "library = \"" << XELO_LIBRARY_PATH << "\"\n"
      << "logs = \"" << Path("logs") << "\"\n"
      << "access_log = \"" << Path("access.log") << "\"\n"
      << "reconnect_ms = 200\n"
      << "max_wait_seconds = 60\n";
    if (withToken_) c << "tokens = [\"" << kToken << "\"]\n";
    c << ExtraConfig << "\n";
    for (size_t i = 0; i < sims_.size(); ++i)
      c << "[[register]]\nid = \"" << RegId(static_cast<int>(i)) << "\"\nPortPath = \"" << links_[i]
        << "\"\nLogLevel = 3\n"
        << (i < RegisterExtra.size() ? RegisterExtra[i] : std::string()) << "\n";
    return c.str();
  }

  // Starts the server and waits until it listens; false (with the reason
  // recorded as a test failure) when it does not.
  bool StartServer() {
    const std::string out = Path("server.out");
    pid_ = Spawn();
    for (int i = 0; i < 600; ++i) {
      std::ifstream in(out);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos && text.find(" with ", at) != std::string::npos) {
        port_ = std::stoi(text.substr(at + 23));
        return true;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << "xelo-server ended at start: " << text;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "xelo-server did not start listening";
    return false;
  }

  // The server's own output (start line, sanitizer reports).
  std::string ServerOutput() const { return ReadFile(Path("server.out")); }
  std::string AccessLog() const { return ReadFile(Path("access.log")); }

  // SIGKILL: nothing of the server runs after it.
  void Kill() { EndServer(SIGKILL); }
  // SIGTERM and wait; the server's exit status must be 0.
  void Stop() {
    if (pid_ <= 0) return;
    const int status = EndServer(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status << "\n" << ServerOutput();
  }

  // SIGTERM; true when the server ended with status 0 within `ms` (else it
  // is killed, so a test never waits for it for ever).
  bool StopsWithin(int ms) {
    if (pid_ <= 0) return false;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < ms; waited += 10) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EndServer(SIGKILL);
    return false;
  }

  // One request through a fresh connection; the token is sent when the rig
  // has one unless `token` says otherwise ("" = none).
  TReply Call(const std::string& method, const std::string& path, const std::string& body = std::string(),
              const std::string* token = nullptr, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(90, 0);
    client.set_write_timeout(30, 0);
    const std::string t = token ? *token : (withToken_ ? std::string(kToken) : std::string());
    if (!t.empty()) headers.emplace("Authorization", "Bearer " + t);
    httplib::Result r = method == "POST" ? client.Post(path.c_str(), headers, body, "application/json")
                                         : client.Get(path.c_str(), headers);
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }
  // Waits until register i's first status poll has been answered (after it,
  // with a long status_poll_ms, only tasks talk to the register).
  bool WaitFirstPoll(int i = 0) {
    for (int n = 0; n < 500; ++n) {
      const json regs = Call("GET", "/api/v1/registers").Json();
      if (regs.is_object() && !regs["registers"][static_cast<size_t>(i)]["status_at"].is_null()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Starts the server with no status poll after the first (from then on only
  // the tasks talk to register 0), has the register hold its answer to the
  // skip+1-th request of `command` for ms, posts the tasks and waits until
  // the register has executed that request.
  bool StartHolding(uint8_t command, int skip, int ms, const std::vector<json>& tasks) {
    ExtraConfig += "status_poll_ms = 3600000\n";
    if (!StartServer() || !WaitFirstPoll()) return false;
    sim::TFault f = sim::TFault::BusyFor(ms, command);
    f.Skip = skip;
    Sim().InjectFault(f);
    for (const auto& t : tasks) {
      const TReply r = Post(t);
      if (r.Status != 201) {
        ADD_FAILURE() << "task not queued: " << r.Status << " " << r.Body;
        return false;
      }
    }
    if (!WaitHeld(Sim(), command)) {
      ADD_FAILURE() << "the register never held the answer";
      return false;
    }
    return true;
  }
  // Runs the server on the configuration until it ends by itself (a refused
  // start); its exit status, or -1 when it was still running after `seconds`.
  int RunToExit(int seconds = 20) {
    const pid_t pid = Spawn();
    for (int i = 0; i < seconds * 50; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  TReply Post(const json& task, const std::string& query = std::string()) {
    return Call("POST", "/api/v1/tasks" + query, task.dump());
  }
  // The task after it ended (waits up to `seconds`).
  json WaitTask(const std::string& id, int seconds = 60) {
    return Call("GET", "/api/v1/tasks/" + id + "?wait=" + std::to_string(seconds)).Json();
  }

 private:
  // Writes the configuration and starts the server on it, its output to server.out.
  pid_t Spawn() {
    { std::ofstream(Path("server.toml")) << ConfigText(); }
    const std::string out = Path("server.out");
    const std::string config = Path("server.toml");
    std::filesystem::remove(out);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec: the test runs threads.
      // A test that dies leaves no server behind: an orphan would keep its
      // registers' pseudo-terminals locked, and a later test given the same
      // terminal number would find its port taken.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(XELO_SERVER_PATH, "xelo-server", "--config", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  int EndServer(int sig) {
    int status = 0;
    if (pid_ <= 0) return status;
    kill(pid_, sig);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  bool withToken_;
  // Kept when the test failed; removed after the registers stopped.
  support::TTestDir dir_{"xelo_srv", support::TKeep::OnFailure};
  std::vector<std::unique_ptr<sim::TSimulator>> sims_;
  std::vector<std::string> links_;  // each register's port, present or not
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace srvtest
