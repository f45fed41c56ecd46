#pragma once
// Progress of a slow driver call: while the call runs longer than a second,
// one line every few seconds on standard error saying what the driver is
// waiting for, as its log tells (the register's answer to a command, attempt
// n of 5, a port that went away, item k of n of a receipt).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tools/hostLogWatch.h"

namespace host {

// What the log says the driver is doing; fed line by line.
class TProgressState {
 public:
  explicit TProgressState(int items = 0) : Items_(items) {}
  // Takes one log line.
  void Feed(const std::string& line);
  // One phrase for the person, or empty when the log has said nothing yet.
  std::string Text() const;

 private:
  int Items_;              // items of the document, 0 when unknown
  int ItemsSent_ = 0;      // AddItem requests so far
  int Attempt_ = 0;        // 0: the first attempt of the exchange
  std::string Command_;    // the command last sent
  bool Waiting_ = false;   // sent, no answer yet
  bool Busy_ = false;      // the register says it is still working on it
  bool PortGone_ = false;  // the port vanished
};

class TProgress {
 public:
  // Watches the log the driver writes through `log` from now on and speaks
  // for the call `call` on `err`; does nothing when `enabled` is false.
  // `items`: the number of items of the document, for "item k of n".
  TProgress(const TLogWatch& log, std::string call, bool enabled, int items = 0);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // The first line after this long, then one every `EveryMs`.
  static constexpr int kFirstMs = 1000;
  static constexpr int kEveryMs = 3000;

 private:
  void Run();

  const TLogWatch& Log_;
  std::string Call_;
  TProgressState State_;
  std::string File_;
  int64_t Offset_ = 0;
  std::mutex Mu_;
  std::condition_variable Cv_;
  bool Stop_ = false;
  std::thread Thread_;
};

// Items of a document argument (file name or XML text): the number of
// <Item> elements, 0 when it cannot be read.
int CountItems(const std::string& documentArgument);

}  // namespace host
