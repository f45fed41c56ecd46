// The simulator's inside, private to sim/: the register's state and record
// under one lock, the line, and the service thread that hears bytes,
// answers requests and applies faults.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/Simulator.h"
#include "sim/simLine.h"
#include "sim/simRegister.h"
#include "sim/simTape.h"
#include "sim/simWire.h"

namespace sim {

struct TSimulator::TImpl {
  TConfig Config;

  // Guarded by Mu: what the test thread reads and changes.
  mutable std::mutex Mu;
  mutable std::condition_variable JournalGrew;
  TRegisterState State;
  TRegister Register;
  std::deque<TJournalEntry> Entries;
  TTape Tape;
  std::vector<TFault> Faults;
  TLineStats Counters;
  int Baud = 0;
  bool PaceInput = false;
  bool PowerOff = false;  // the line is dead
  int64_t PowerOnAtMs = 0;
  bool LineDown = false;     // the pty is closed and the link removed
  int64_t LineBackAtMs = 0;  // when a new pty opens

  TLine Line;
  int Wake[2] = {-1, -1};  // a byte here wakes the service thread (Stop)
  std::thread Thread;
  std::atomic<bool> StopFlag{false};
  bool Started = false;
  std::chrono::steady_clock::time_point T0 = std::chrono::steady_clock::now();

  // Service-thread state.
  TFrameReader Reader;
  std::string LastRequest;  // raw bytes of the last executed request
  std::string LastAnswer;   // its answer frame
  TReply LastReply;
  std::optional<std::pair<int64_t, std::string>> Pending;  // answer held back (busy): due time, bytes

  explicit TImpl(TConfig config);

  int64_t NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - T0).count();
  }

  bool Open(std::string* error);  // line, wake pipe, link, tape file
  void Close();
  void Run();  // the service loop, until StopFlag

 private:
  // What the register answers a request, before any fault touches the bytes.
  struct TAnswer {
    TReply Reply;
    std::string Frame;  // empty when nothing is answered
  };

  int Wakeups(int64_t now, int timeout);  // power-on and the port's return when due; the next wait
  void Hear();                            // bytes from the line
  void OnByte(uint8_t byte, int64_t now);
  void OnRequest(const TRequest& request, int64_t now);
  // The steps of a request, with Mu held.
  TJournalEntry TakeRequest(const TRequest& request, int64_t now);
  TAnswer AnswerRequest(const TRequest& request, const TFaultPlan& plan, TJournalEntry& entry);
  void ApplyFaultPlan(const TFaultPlan& plan, int64_t now);
  void Record(TJournalEntry entry, const TAnswer& answer, const TFaultPlan& plan, const std::string& sent);
  // Then, without it: the line's hang-up and the bytes on their way.
  void Deliver(const TRequest& request, const std::string& bytes, int64_t delayMs, int64_t now);
  void Send(const std::string& bytes);
};

}  // namespace sim
