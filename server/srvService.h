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
#include "srvTaskStore.h"

namespace httplib {
class Server;
}

namespace srv {

struct TRequestHead;
struct TRefusal;
class TGatedServer;

// A route as registered with the HTTP library.
struct TRoute {
  std::regex Pattern;
  std::string Method;
};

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
  void Routes();
  // What is decided from a request's head alone, before its body is read:
  // the Host it names, its Origin, the token, the method and the body's type.
  std::optional<TRefusal> Admit(const TRequestHead& head) const;
  void PageRoutes();
  std::string MetricsText();
  void AccessLog(const std::string& line);
  TRegister* FindRegister(const std::string& id);
  // Removes finished tasks past retention_days, in small batches between tasks' writes.
  void Housekeep();

  TConfig config_;
  TTaskStore store_;
  TDriverLibrary driver_;
  TTaskMetrics metrics_;
  std::string etagPrefix_;  // tells this run's task list tags from another run's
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
};

}  // namespace srv
