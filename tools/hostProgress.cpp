/*
 * Reports on a slow driver call by reading the driver's log while the call runs. A background
 * thread wakes every 250 ms, cuts the bytes added to the log into whole lines and feeds them to a
 * small state machine, whose phrase goes to standard error. The constructor notes where the log
 * ends and then starts the thread; the destructor sets the stop flag and joins it, so the object's
 * scope must enclose just the call. After that start the log position and the state belong to the
 * thread alone, and the mutex is there for the stop flag.
 */
#include "tools/hostProgress.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/hostDialog.h"

namespace host {

namespace {
// Used in the wording "attempt n of 5" alone; nothing here repeats an exchange.
constexpr int kAttempts = 5;  // attempts of one exchange, as the link makes them
constexpr int kAddItem = 0x42;

// A file that cannot be examined counts as empty, so reading starts at its first byte.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// "Send [42(AddItem)] ..." (short layout) or "Send CMD[0x42(description)] ...":
// the command's code and name, false for other lines (ENQ and the like).
bool SentCommand(const std::string& line, int& code, std::string& name) {
  // The offsets 6 and 11 are the lengths of the two prefixes, so codeAt is the first digit of the
  // code in either layout.
  size_t at = line.find("Send [");
  size_t codeAt = at == std::string::npos ? std::string::npos : at + 6;
  if (codeAt == std::string::npos) {
    at = line.find("Send CMD[0x");
    if (at == std::string::npos) return false;
    codeAt = at + 11;
  }
  char* end = nullptr;
  long value = std::strtol(line.c_str() + codeAt, &end, 16);
  // Exactly two hex digits and a bracket must follow. In "42(AddItem)]" the name starts 3 after
  // codeAt and the end mark is at 10, which leaves 7 characters, "AddItem".
  if (end != line.c_str() + codeAt + 2 || *end != '(') return false;
  size_t close = line.find(")]", codeAt);
  if (close == std::string::npos) return false;
  code = static_cast<int>(value);
  name = line.substr(codeAt + 3, close - codeAt - 3);
  return true;
}
}  // namespace

// The first matching test wins, so a line changes the state in one way at most.
void TProgressState::Feed(const std::string& line) {
  int code = 0;
  std::string name;
  if (line.find("FAIL Send") == std::string::npos && SentCommand(line, code, name)) {
    // A repeated attempt sends the same item again.
    if (code == kAddItem && Attempt_ <= 1) ++ItemsSent_;
    Command_ = name;
    Waiting_ = true;
    Busy_ = false;
    PortGone_ = false;
  } else if (line.find("Recv RES[") != std::string::npos) {
    Waiting_ = false;
    Busy_ = false;
    // An answer ends the exchange: with the counter back at 0 the next AddItem counts as a new
    // item.
    Attempt_ = 0;
  } else if (line.find("Recv <ACK>") != std::string::npos) {
    // Logged from level 4: the register acknowledges the probe, still working.
    Busy_ = Waiting_;
  } else if (size_t at = line.find("Trying #"); at != std::string::npos) {
    Attempt_ = std::atoi(line.c_str() + at + 8);
  } else if (line.find("The port is gone") != std::string::npos) {
    PortGone_ = true;
  } else if (line.find("did not come back") != std::string::npos) {
    PortGone_ = false;
  }
}

std::string TProgressState::Text() const {
  // A port that vanishes before the first command gives no phrase either.
  if (Command_.empty()) return {};
  std::string text;
  if (PortGone_)
    text = "the register's port is gone, waiting for it to come back";
  else if (Busy_)
    text = "the register is busy with " + Command_;
  else if (Waiting_)
    text = "waiting for the register's answer to " + Command_;
  else
    text = "last answer: " + Command_;
  if (Attempt_ > 1) text += ", attempt " + std::to_string(Attempt_) + " of " + std::to_string(kAttempts);
  if (ItemsSent_ > 0) {
    text += ", item " + std::to_string(ItemsSent_);
    if (Items_ > 0) text += " of " + std::to_string(Items_);
  }
  return text;
}

TProgress::TProgress(const TLogWatch& log, std::string call, bool enabled, int items)
    : Log_(log), Call_(std::move(call)), State_(items) {
  if (!enabled) return;
  // Set before the thread starts, because Run uses both without further synchronisation.
  File_ = Log_.CurrentFile();
  Offset_ = File_.empty() ? 0 : FileSize(File_);
  Thread_ = std::thread([this] { Run(); });
}

TProgress::~TProgress() {
  if (!Thread_.joinable()) return;
  {
    // Changing the flag under the lock keeps the wake-up from falling between the thread's test
    // and its wait.
    std::lock_guard<std::mutex> lock(Mu_);
    Stop_ = true;
  }
  Cv_.notify_all();
  Thread_.join();
}

void TProgress::Run() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto due = start + std::chrono::milliseconds(kFirstMs);
  std::string partial;
  std::unique_lock<std::mutex> lock(Mu_);
  for (;;) {
    // The lock is released only while waiting, so the destructor may have to wait for the current
    // pass to finish.
    if (Cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return Stop_; })) return;
    // New log lines since the last look; the first file may appear, or the
    // log may go on in a new daily or rotated file.
    std::string now = Log_.CurrentFile();
    // Another file name restarts at offset 0, and half a line kept from the old file is dropped so
    // that it is not joined to the new one.
    if (!now.empty() && now != File_) {
      File_ = now;
      Offset_ = 0;
      partial.clear();
    }
    if (!File_.empty()) {
      std::ifstream in(File_, std::ios::binary);
      in.seekg(Offset_);
      std::string fresh((std::istreambuf_iterator<char>(in)), {});
      Offset_ += static_cast<int64_t>(fresh.size());
      partial += fresh;
      size_t nl;
      // An unfinished last line stays in `partial` until its line end arrives in a later pass.
      while ((nl = partial.find('\n')) != std::string::npos) {
        State_.Feed(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
    }
    // While a dialog is open `due` stays in the past, so a line follows soon after it closes.
    if (Clock::now() < due || DialogOpen()) continue;
    due = Clock::now() + std::chrono::milliseconds(kEveryMs);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    std::string what = State_.Text();
    std::cerr << "xelo-host: " << Call_ << ", " << seconds << " s: " << (what.empty() ? "waiting for the driver" : what)
              << "\n"
              << std::flush;
  }
}

int CountItems(const std::string& documentArgument) {
  std::string text = documentArgument;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text[first] != '<') {
    std::ifstream in(documentArgument, std::ios::binary);
    if (!in) return 0;
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  int count = 0;
  // The character after "<Item" decides: "<Item>" and "<Item/>" count, "<Items>" does not.
  for (size_t at = text.find("<Item"); at != std::string::npos; at = text.find("<Item", at + 5)) {
    char next = at + 5 < text.size() ? text[at + 5] : 0;
    if (next == ' ' || next == '>' || next == '\t' || next == '\r' || next == '\n' || next == '/') ++count;
  }
  return count;
}

}  // namespace host
