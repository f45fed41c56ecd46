// One register: its driver instance and the worker thread that runs its
// tasks one after another, in the order they arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "srvConfig.h"
#include "srvDriver.h"
#include "srvMetrics.h"
#include "srvRegisterStatus.h"
#include "srvTaskEnd.h"
#include "srvTaskStore.h"

namespace srv {

// What a register call returned: its code and the driver's message.
struct TCallResult {
  int Code = 0;
  std::string Message;
  std::string At;  // when the call returned (UTC), for an error
};

// The register's full status as GET /registers/{id} shows it.
struct TFullStatus {
  nlohmann::json Fields;  // every field of the status record by name
  std::string ReadAt;     // when the register gave it (UTC)
  bool Stale = false;     // the register did not answer in time: the last answer it gave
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
  // A task for this register is about to be stored: an idle worker asks the
  // register the fields its judgement needs (XeloField...) meanwhile, and
  // the task finds them asked. Never asked before the task came.
  void AskAhead(const std::string& taskId, int32_t fields);
  // The task was not queued after all (a retry of a stored one, a refusal).
  void DropAskAhead(const std::string& taskId);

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
  // Every field of the status record by name, asked from the register now;
  // waits at most kStatusWaitMs (a call in progress, a register that went
  // away), then gives the last answer marked stale. False with the result
  // when the register cannot be asked and has never answered.
  bool FullStatus(TFullStatus& out, TCallResult& result);
  static constexpr int kStatusWaitMs = 2000;
  // A status call unanswered this long says the register is not answering.
  static constexpr int kNotAnsweringMs = 1500;

 private:
  void Run();
  // Whether the worker may take the next queued task now: the held end is
  // stored, the instance is up, and no task is left running. When not, it
  // has waited as the reason asks.
  bool ReadyForNextTask();
  // Tasks left running say that the register cannot be reached.
  void MarkRunningUnreachable();
  bool EnsureStarted();
  // Settles tasks left running (by a previous run, or unresolved in this
  // one) before anything else runs; what keeps the queue waiting otherwise.
  enum class TResolve { Clear, WaitRegister, WaitPerson, WaitStore };
  TResolve ResolveLeftRunning();
  // Runs one queued task; false when the store would not record its start
  // (nothing was sent to the register).
  bool Execute(const TTask& task);
  // The register's record before a task: Ready with it in before; StayQueued
  // when the task is not run now (the register out of reach) or was ended
  // here (it refused the questions); StoreFailed when that end could not be
  // recorded.
  enum class TPreTask { Ready, StayQueued, StoreFailed };
  TPreTask MarkBefore(const TTask& task, const TDocPlan& plan, TRegisterMark& before);
  // What a task's call at the register gave.
  struct TRun {
    TCallResult Result;  // the driver's code and message
    std::optional<int64_t> DocNumber;
    std::string Answer;
    std::vector<std::string> Warnings;  // the dialogs answered meanwhile
  };
  TRun RunAtRegister(const TTask& task);
  // What the summary shows after a task.
  void NoteTaskEnd(const TTask& task, const TCallResult& result, const TOutcome& outcome);
  // Stores a task's end and counts it; an end that cannot be stored is held
  // and stored again before the register does anything else.
  using TPendingEnd = TTaskEnd;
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
  // The same for the record a task is judged by: the factory number asked
  // once per instance and given from then on.
  bool AskRecord(int32_t mask, TRegisterMark& mark, TCallResult& result);
  // The register's record asked for tasks not stored yet when asked (the
  // worker's alone). Good for one of them only, as the very next thing its
  // instance does at the register, and only for a short while.
  struct TAskedAhead {
    TRegisterMark Mark;
    int32_t Fields = 0;
    std::set<std::string> ForTasks;
    uint64_t InstanceRun = 0;
    std::chrono::steady_clock::time_point At;
  };
  static constexpr auto kAskedAheadFor = std::chrono::seconds(2);
  // Asks the record for the tasks that want it; call from the worker.
  void AskAheadNow();
  bool AskAheadWanted();
  // The record asked ahead when it is good for this task; gone either way.
  std::optional<TRegisterMark> TakeAskedAhead(const std::string& taskId, int32_t fields);
  void SleepFor(int ms);
  // Waits up to ms for a wake (a task queued or settled by hand).
  void WaitForWake(int ms);
  // Waits before the store is tried again: 0.1 s, doubling up to 5 s.
  void StoreBackoff();
  // The status thread: asks the full status for FullStatus's waiters.
  void RunStatusCalls();
  bool AskFullStatus(nlohmann::json& out, TCallResult& result);
  // Ends a queued task whose deadline has passed; true when it did.
  bool ExpireIfDue(const TTask& task);
  // Ends every queued task of the register whose deadline has passed.
  void ExpireDue();
  // The fiscal document call; a marking check's answer goes to answer.
  int32_t CallFiscal(const char* doc, bool markingCheck, std::optional<int64_t>& docNumber, std::string& answer);
  // Since when a status call has waited for the register longer than
  // kNotAnsweringMs; nothing while it answers.
  std::optional<std::chrono::steady_clock::time_point> NotAnsweringSince() const;
  // Marks a status call in progress while it lives.
  struct TStatusCall {
    explicit TStatusCall(TRegister& r);
    ~TStatusCall();
    TRegister& R;
  };

  const int32_t number_;
  const TRegisterConfig config_;
  const std::string paramsXml_;
  TDriverLibrary& driver_;
  TTaskStore& store_;
  TTaskMetrics& metrics_;
  TTaskEnds ends_{store_, metrics_};  // every end of this register's tasks is stored and counted here
  const int reconnectMs_;
  const int statusPollMs_;
  const std::string logFolder_;  // the instance's driver log folder, where its model is read

  std::mutex callMu_;                // one driver call at a time, instance start and release included
  bool started_ = false;             // the instance is up (guarded by callMu_)
  std::atomic<bool> online_{false};  // the same, for readers that must not wait for a call
  std::mutex stateMu_;               // what the summary shows
  TCallResult lastError_;
  std::optional<int64_t> lastDocNumber_;
  std::string currentTask_;
  bool statusKnown_ = false;  // the fields below hold a poll's answer
  std::string statusAt_;
  int shiftState_ = 0;
  int64_t shiftNumber_ = 0;
  TShiftClock shiftClock_;
  int32_t paperStatus_ = 0;
  bool paperOut_ = false;  // the last printing call failed for want of paper
  int32_t ofdUnsent_ = 0;
  XeloDateTime ofdOldest_{};
  std::string serial_, model_;
  int modelLooks_ = 0;

  // The factory number this driver instance's register told (its first
  // pre-task question or a poll); guarded by callMu_. A register changed under
  // a live instance would only make a failed task wait for a person.
  std::string instanceSerial_;
  bool everStarted_ = false;  // guarded by callMu_
  bool pollNow_ = true;       // guarded by callMu_: the instance just started
  std::atomic<uint64_t> callFailures_{0}, linkErrors_{0}, reconnects_{0};

  std::optional<TPendingEnd> pendingEnd_;  // worker thread only
  std::optional<TAskedAhead> askedAhead_;  // worker thread only
  bool noneLeftRunning_ = false;           // worker thread only: the store had no running task of it at the last look
  uint64_t instanceRun_ = 0;               // guarded by callMu_: the instance's starts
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
  std::map<std::string, int32_t> aheadWanted_;  // under wakeMu_: tasks about to be stored, and their fields
  std::atomic<bool> stop_{false};
  std::thread thread_;

  // A status call to the register in progress: its start (steady clock, ns); 0 when none.
  std::atomic<int64_t> statusCallSince_{0};
  std::chrono::system_clock::time_point statusCallWall_;  // the same on the wall clock (guarded by stateMu_)

  std::mutex fullMu_;  // the full status the HTTP readers wait for
  std::condition_variable fullCv_;
  uint64_t fullWanted_ = 0, fullServed_ = 0;  // requests counted / the last one answered
  bool fullKnown_ = false;
  TFullStatus full_;       // the last answer
  TCallResult fullError_;  // the last call's failure (Code 0 when it answered)
  std::thread statusThread_;
};

}  // namespace srv
