// One register: its driver instance and the worker thread that runs its
// tasks one after another, in the order they arrived.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "srvConfig.h"
#include "srvDriver.h"
#include "srvTaskStore.h"

namespace srv {

// What a register call returned: its code and the driver's message.
struct TCallResult {
  int Code = 0;
  std::string Message;
};

class TRegister {
 public:
  TRegister(int32_t number, TRegisterConfig config, const std::string& logsFolder, TDriverLibrary& driver,
            TTaskStore& store, int reconnectMs);
  ~TRegister();
  TRegister(const TRegister&) = delete;
  TRegister& operator=(const TRegister&) = delete;

  const std::string& Id() const { return config_.Id; }
  void Start();
  // Asks the worker to end after the call in progress and releases the instance.
  void Stop();
  // A task was queued for this register.
  void Wake();

  // The summary of the register list (no register call).
  nlohmann::json Summary();
  // Every field of the status record by name, asked from the register now.
  // False with the result when the register cannot be asked.
  bool FullStatus(nlohmann::json& out, TCallResult& result);

 private:
  void Run();
  bool EnsureStarted();
  // Settles tasks left running by a previous run; false while the register
  // cannot be asked (they stay unresolved).
  bool ResolveLeftRunning();
  void Execute(const TTask& task);
  TCallResult LastError();
  bool AskLastDocNum(int64_t& number, TCallResult& result);
  void SleepFor(int ms);

  const int32_t number_;
  const TRegisterConfig config_;
  const std::string paramsXml_;
  TDriverLibrary& driver_;
  TTaskStore& store_;
  const int reconnectMs_;

  std::mutex callMu_;              // one driver call at a time, instance start and release included
  bool started_ = false;           // the instance is up (guarded by callMu_)
  std::atomic<bool> online_{false};  // the same, for readers that must not wait for a call
  std::mutex stateMu_;             // what the summary shows
  TCallResult lastError_;
  std::optional<int64_t> lastDocNumber_;
  std::string currentTask_;

  std::mutex wakeMu_;
  std::condition_variable wake_;
  bool pending_ = true;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace srv
