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
#include "srvMetrics.h"
#include "srvRegisterStatus.h"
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
            TTaskStore& store, TTaskMetrics& metrics, int reconnectMs, int statusPollMs);
  ~TRegister();
  TRegister(const TRegister&) = delete;
  TRegister& operator=(const TRegister&) = delete;

  const std::string& Id() const { return config_.Id; }
  // The simulator's tape file of the configuration; empty when none.
  const std::string& SimTape() const { return config_.SimTape; }
  void Start();
  // Asks the worker to end after the call in progress and releases the instance.
  void Stop();
  // A task was queued for this register.
  void Wake();

  // The summary of the register list (no register call): what the worker
  // saw at its last status poll.
  nlohmann::json Summary();
  // The register's series of /metrics.
  struct TGauges {
    bool Up = false;
    std::optional<int64_t> ShiftAge, OfdAge, OfdUnsent, Paper;
    uint64_t CallFailures = 0, LinkErrors = 0, Reconnects = 0;
  };
  TGauges Gauges();
  // Every field of the status record by name, asked from the register now.
  // False with the result when the register cannot be asked.
  bool FullStatus(nlohmann::json& out, TCallResult& result);

 private:
  void Run();
  bool EnsureStarted();
  // Settles tasks left running (by a previous run, or unresolved in this
  // one) before anything else runs; what keeps the queue waiting otherwise.
  enum class TResolve { Clear, WaitRegister, WaitPerson, WaitStore };
  TResolve ResolveLeftRunning();
  // Runs one queued task; false when the store would not record its start
  // (nothing was sent to the register).
  bool Execute(const TTask& task);
  // Stores a task's end and counts it; an end that cannot be stored is held
  // and stored again before the register does anything else.
  struct TPendingEnd {
    std::string Id, Kind;
    TOutcome Outcome;
    std::string Answer;
    std::optional<double> Seconds;  // time at the register, for the histogram
  };
  bool Finish(TPendingEnd end);
  // Stores the held end; false while the store refuses it.
  bool StorePendingEnd();
  TCallResult LastError();
  // Asks the register for what the summary shows; call with callMu_ held.
  void RefreshStatus();
  // A driver call failed with code.
  void CountFailure(int code);
  // Asks the register the fields of mask (XeloField...); call with callMu_ held.
  bool AskMark(int32_t mask, TRegisterMark& mark, TCallResult& result);
  void SleepFor(int ms);
  // Waits up to ms for a wake (a task queued or settled by hand).
  void WaitForWake(int ms);
  // Waits before the store is tried again: 0.1 s, doubling up to 5 s.
  void StoreBackoff();

  const int32_t number_;
  const TRegisterConfig config_;
  const std::string paramsXml_;
  TDriverLibrary& driver_;
  TTaskStore& store_;
  TTaskMetrics& metrics_;
  const int reconnectMs_;
  const int statusPollMs_;
  const std::string logFolder_;    // the instance's driver log folder, where its model is read

  std::mutex callMu_;              // one driver call at a time, instance start and release included
  bool started_ = false;           // the instance is up (guarded by callMu_)
  std::atomic<bool> online_{false};  // the same, for readers that must not wait for a call
  std::mutex stateMu_;             // what the summary shows
  TCallResult lastError_;
  std::optional<int64_t> lastDocNumber_;
  std::string currentTask_;
  bool statusKnown_ = false;       // the fields below hold a poll's answer
  std::string statusAt_;
  int shiftState_ = 0;
  int64_t shiftNumber_ = 0;
  TShiftClock shiftClock_;
  int32_t paperStatus_ = 0;
  bool paperOut_ = false;          // the last printing call failed for want of paper
  int32_t ofdUnsent_ = 0;
  XeloDateTime ofdOldest_{};
  std::string serial_, model_;
  int modelLooks_ = 0;

  // What the register's record is now, when the last call on this instance
  // told it (a receipt's close, a status poll); guarded by callMu_. A
  // receipt starts from it without asking again.
  std::optional<TRegisterMark> known_;
  bool everStarted_ = false;       // guarded by callMu_
  bool pollNow_ = true;            // guarded by callMu_: the instance just started
  std::atomic<uint64_t> callFailures_{0}, linkErrors_{0}, reconnects_{0};

  std::optional<TPendingEnd> pendingEnd_;  // worker thread only
  int storeBackoffMs_ = 0;                 // worker thread only: the pause before the store is tried again

  // The summary's current task for the scope of one task.
  class TCurrentTask {
   public:
    TCurrentTask(TRegister& r, const std::string& id);
    ~TCurrentTask();
    TCurrentTask(const TCurrentTask&) = delete;
    TCurrentTask& operator=(const TCurrentTask&) = delete;

   private:
    TRegister& r_;
  };

  std::mutex wakeMu_;
  std::condition_variable wake_;
  bool pending_ = true;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace srv
