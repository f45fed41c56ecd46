// The service: configuration, task store, driver, one TRegister per
// register and the HTTP/JSON API in front of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "srvConfig.h"
#include "srvDriver.h"
#include "srvMetrics.h"
#include "srvRegister.h"
#include "srvTaskEnd.h"
#include "srvTaskStore.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace srv {

struct TRequestHead;
struct TRefusal;
class TGatedServer;

// A route as registered with the HTTP library.
struct TRoute {
  std::regex Pattern;
  std::string Method;
};

// The methods the routes take at path, as an Allow header lists them
// ("GET, HEAD", "POST", "GET, HEAD, POST"); empty when no route has the path.
std::string AllowedMethods(const std::vector<TRoute>& routes, const std::string& path);
// True when path is the page's or one of its files (served without a token).
bool PageFile(const std::string& path);
// The page's paths: "/" and each of its files.
std::vector<std::string> PageFiles();

class TService {
 public:
  explicit TService(TConfig config);
  ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  // Opens the store and the driver, binds the listening socket and starts
  // the workers; false with a message on failure.
  bool Start(std::string& error);
  // The port actually bound (useful with port 0).
  int Port() const { return port_; }
  // Serves until Stop (call from another thread).
  void Serve();
  void Stop();

 private:
  // One route: a method, its path (a regular expression) and its handler.
  using THandler = void (TService::*)(const httplib::Request&, httplib::Response&);
  struct TRouteRow {
    const char* Method;
    std::string Path;
    THandler Handler;
  };
  // Every route of the service, the page's files included.
  static std::vector<TRouteRow> RouteTable();
  // Registers the table's routes with the HTTP library and the hooks around them.
  void Routes();
  void Hooks();
  // What is decided from a request's head alone, before its body is read:
  // the Host it names, its Origin, the token, the method and the body's type.
  std::optional<TRefusal> Admit(const TRequestHead& head) const;

  // The handlers, by resource: tasks (srvRoutesTasks.cpp), registers
  // (srvRoutesRegisters.cpp), the page (srvRoutesPage.cpp), the service's
  // health and metrics (srvRoutesMetrics.cpp).
  void PostTask(const httplib::Request& req, httplib::Response& res);
  void ListTasks(const httplib::Request& req, httplib::Response& res);
  void GetTask(const httplib::Request& req, httplib::Response& res);
  void CancelTask(const httplib::Request& req, httplib::Response& res);
  void SettleTask(const httplib::Request& req, httplib::Response& res);
  void ListRegisters(const httplib::Request& req, httplib::Response& res);
  void GetRegister(const httplib::Request& req, httplib::Response& res);
  void RegisterTape(const httplib::Request& req, httplib::Response& res);
  void ServePage(const httplib::Request& req, httplib::Response& res);
  void OpenApi(const httplib::Request& req, httplib::Response& res);
  void Health(const httplib::Request& req, httplib::Response& res);
  void Metrics(const httplib::Request& req, httplib::Response& res);
  // The event stream (srvRoutesEvents.cpp).
  void Events(const httplib::Request& req, httplib::Response& res);
  // Logs each register's summary when it changes (a thread of its own, so
  // no register's worker waits for the log).
  void WatchRegisters();
  // The CORS headers of an answer to a listed origin; empty for any other.
  std::vector<std::pair<std::string, std::string>> CorsHeaders(const std::string& origin, bool preflight) const;
  bool CorsListed(const std::string& origin) const;
  // The request's ?wait= seconds; false after answering 400.
  bool WaitParam(const httplib::Request& req, httplib::Response& res, int64_t& wait);
  // Waits (up to wait seconds) for a task to end; the task as it then stands.
  TTask WaitForEnd(TTask task, int64_t wait);
  std::string MetricsText();
  void AccessLog(const std::string& line);
  TRegister* FindRegister(const std::string& id);
  // Removes finished tasks past retention_days, in small batches between tasks' writes.
  void Housekeep();

  TConfig config_;
  TTaskStore store_;
  TDriverLibrary driver_;
  TTaskMetrics metrics_;
  TTaskEnds ends_{store_, metrics_};  // the ends the API makes (cancel, settle), stored and counted
  std::string etagPrefix_;            // tells this run's task list tags from another run's
  std::vector<std::unique_ptr<TRegister>> registers_;
  std::map<std::string, TRegister*> byId_;
  std::vector<TRoute> routes_;  // written before the server listens, then only read
  std::unique_ptr<TGatedServer> http_;
  int port_ = 0;
  std::atomic<int> waiters_{0};  // requests waiting for a task to end
  std::atomic<bool> stopAsked_{false};
  std::atomic<bool> serving_{false};  // Serve has been entered
  std::atomic<bool> served_{false};   // Serve has returned
  std::mutex logMu_;
  FILE* accessLog_ = nullptr;
  bool ownLog_ = false;
  std::mutex houseMu_;
  std::condition_variable houseCv_;
  bool houseStop_ = false;
  std::thread house_;
  std::thread watch_;            // WatchRegisters
  std::atomic<int> streams_{0};  // event streams open
};

}  // namespace srv
