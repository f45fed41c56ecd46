/*
 * Lets other threads steer and inspect a simulated register that runs on a thread of its own.
 * Start opens the implementation and launches that thread, and Stop ends it. The register's state,
 * faults, journal and tape are shared under Impl->Mu, and the getters for them hand out copies, so
 * a result stays as it was while the simulation goes on.
 */
#include "sim/Simulator.h"

#include <unistd.h>

#include <algorithm>

#include "sim/simService.h"

namespace sim {

namespace {

// n counts from 1: of three fields, 3 reads index 2, while 0 and 4 give an empty text. The test
// for 0 must come first, as n - 1 would wrap around.
std::string FieldUtf8(const std::vector<std::string>& fields, size_t n) {
  return n >= 1 && n <= fields.size() ? ToUtf8(fields[n - 1]) : std::string();
}

}  // namespace

std::string TJournalEntry::Field(size_t n) const { return FieldUtf8(Fields, n); }

std::string TJournalEntry::AnswerField(size_t n) const { return FieldUtf8(Answer, n); }

// -------------------------------------------------------------- TSimulator ---

TSimulator::TSimulator(TConfig config) : Impl(std::make_unique<TImpl>(std::move(config))) {}

// The thread works on Impl, so it has to be joined before Impl is destroyed.
TSimulator::~TSimulator() { Stop(); }

bool TSimulator::Start(std::string* error) {
  if (Impl->Started) return true;
  if (!Impl->Open(error)) return false;
  // A previous Stop leaves the flag set, so it is cleared before the new thread can look at it.
  Impl->StopFlag = false;
  Impl->Started = true;
  Impl->Thread = std::thread([this] { Impl->Run(); });
  return true;
}

void TSimulator::Stop() {
  if (!Impl || !Impl->Started) return;
  // Set before the byte is written, so that a thread woken by the byte already finds the flag.
  Impl->StopFlag = true;
  if (Impl->Wake[1] >= 0) {
    char c = 1;
    (void)!write(Impl->Wake[1], &c, 1);
  }
  // Joined before Close, so that nothing is closed while Run still uses it.
  if (Impl->Thread.joinable()) Impl->Thread.join();
  Impl->Close();
  Impl->Started = false;
}

bool TSimulator::Running() const { return Impl->Started; }

std::string TSimulator::DevicePath() const { return Impl->Line.Device(); }

std::string TSimulator::LinkPath() const { return Impl->Line.Link(); }

TRegisterState TSimulator::State() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->State;
}

// The callback runs with Mu held, and the mutex is not recursive: calling a method that locks it,
// such as State or Now, from inside would deadlock.
void TSimulator::Modify(const std::function<void(TRegisterState&)>& change) {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  change(Impl->State);
}

void TSimulator::SetPaper(TPaper paper) {
  Modify([paper](TRegisterState& s) { s.Paper = paper; });
}

void TSimulator::SetOfdQueue(int count, time_t oldest) {
  Modify([count, oldest](TRegisterState& s) {
    s.OfdCount = count;
    s.OfdOldest = oldest;
    // The queue is taken to end at the latest document: with DocNumber 10 and count 3 it starts at
    // 8. A count larger than DocNumber stops at 1, and an empty queue gives 0.
    s.OfdFirstDoc = count > 0 ? std::max(1, s.DocNumber - count + 1) : 0;
  });
}

void TSimulator::SetMarkingResult(const std::string& code, const TMarkingCheck& check) {
  Modify([&](TRegisterState& s) { s.MarkingResults[code] = check; });
}

void TSimulator::CloseDrawer() {
  Modify([](TRegisterState& s) { s.DrawerOpen = false; });
}

time_t TSimulator::Now() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->Register.Now();
}

void TSimulator::InjectFault(const TFault& fault) {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->Faults.push_back(fault);
}

void TSimulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->Faults.clear();
}

size_t TSimulator::PendingFaults() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->Faults.size();
}

void TSimulator::SetLineBaud(int baud) {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->Baud = baud < 0 ? 0 : baud;
}

void TSimulator::SetPaceInput(bool on) {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->PaceInput = on;
}

bool TSimulator::PoweredOn() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return !Impl->PowerOff;
}

bool TSimulator::PortPresent() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return !Impl->LineDown;
}

std::vector<TJournalEntry> TSimulator::Journal() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return {Impl->Entries.begin(), Impl->Entries.end()};
}

std::vector<TJournalEntry> TSimulator::Requests(uint8_t command) const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  std::vector<TJournalEntry> out;
  for (const auto& e : Impl->Entries)
    if (e.Command == command) out.push_back(e);
  return out;
}

void TSimulator::ClearJournal() {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->Entries.clear();
}

// Counts the entries in the journal, not those added since the call: with 5 there, a count of 5
// returns at once and 6 waits for one more. The wait releases Mu, so entries can be added
// meanwhile; false means the time ran out first.
bool TSimulator::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(Impl->Mu);
  return Impl->JournalGrew.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return Impl->Entries.size() >= count; });
}

TLineStats TSimulator::Stats() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->Counters;
}

std::vector<std::string> TSimulator::Tape() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->Tape.Lines();
}

std::string TSimulator::TapeText() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->Tape.Text();
}

void TSimulator::ClearTape() {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->Tape.Clear();
}

}  // namespace sim
