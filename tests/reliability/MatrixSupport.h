#pragma once
// What the fault matrices share: the fault kinds aimed at one exchange, the
// link time-outs they run with, an instance on a register of its own, and a
// small pool of workers (each run waits on its register far more than it
// computes).
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "reliability/RelSupport.h"

namespace rel {

// Link time-outs of the matrices: short, so a failing exchange costs little;
// the port is waited for longer than a short re-plug takes and shorter than
// a port gone for good stays away.
constexpr int kPortReturnMs = 1200;
constexpr int kReplugMs = 400;
constexpr int kGoneMs = 2500;
constexpr int kPowerMs = 300;

inline TLinkTimeouts MatrixTimeouts() {
  TLinkTimeouts t = ShortLinkTimeouts();
  t.PortReturnMs = kPortReturnMs;
  return t;
}

struct TFaultCase {
  const char* Name;
  std::function<sim::TFault()> Make;  // aimed at a request by the caller
  bool PortGone;                      // the register cannot be asked until well after the call
};

inline sim::TFault Times(sim::TFault f, int times) {
  f.Times = times;
  return f;
}

// The register restarts as a new device (a USB register losing power).
inline sim::TFault HangUp(sim::TFault f) {
  f.HangUp = true;
  return f;
}

inline std::vector<TFaultCase> FaultKinds() {
  using sim::TFault;
  const TLinkTimeouts t = MatrixTimeouts();
  return {
      {"RequestLost", [] { return TFault::Lose(); }, false},
      {"AnswerLostOnEveryAttempt", [t] { return Times(TFault::Drop(), t.Attempts); }, false},
      {"AnswerCorrupt", [] { return TFault::BadChecksum(); }, false},
      {"AnswerCorruptOnEveryAttempt", [t] { return Times(TFault::BadChecksum(), t.Attempts); }, false},
      {"StaleAnswerFirst", [] { return TFault::WrongId(-1, true); }, false},
      {"StrayBytes", [] { return TFault::Stray(std::string("\xFF\x00\x33\x15", 4)); }, false},
      {"BusyPastTheWait", [t] { return TFault::BusyFor(t.BusyMs + 500); }, false},
      {"RegisterError", [] { return TFault::Refuse(-1, 0x03); }, false},
      {"PowerLossBefore", [] { return TFault::PowerOff(kPowerMs, -1, false); }, false},
      {"PowerLossAfter", [] { return TFault::PowerOff(kPowerMs, -1, true); }, false},
      {"PowerLossWithHangUp", [] { return HangUp(TFault::PowerOff(kReplugMs, -1, true)); }, false},
      {"PortBack", [] { return TFault::Vanish(kReplugMs); }, false},
      {"PortGoneForGood", [] { return TFault::Vanish(kGoneMs); }, true},
  };
}

// `kind` aimed at the request `exchange` (from 0) of those the register
// receives after it is armed, whatever its command.
inline sim::TFault AimedAt(const TFaultCase& kind, int exchange) {
  sim::TFault f = kind.Make();
  f.Command = -1;
  f.Skip = exchange;
  return f;
}

// A connection password of its own for each register: terminal numbers are
// shared by every process on the machine, and a host elsewhere still polling
// a terminal number that is now this register's must not change it.
inline std::string OwnPassword() {
  static std::atomic<uint32_t> next{uint32_t(::getpid()) * 7919u};
  uint32_t n = next++;
  std::string password;
  for (int i = 0; i < 4; ++i, n /= 26) password += char('A' + n % 26);
  return password;
}

// The password of the first request refused for a wrong one (another host
// reached the register), empty when there is none.
inline std::string ForeignPassword(const std::vector<sim::TJournalEntry>& journal) {
  for (const auto& e : journal)
    if (e.Error == 0x06) return e.RawRequest.substr(1, 4);
  return "";
}

// One instance on one register, on a link to its port so it can follow a
// port that comes back as a new device.
class TRun {
 public:
  TRun(const std::string& dir, int32_t number, sim::TConfig config = {}, bool shiftOpen = true)
      : Number(number), Instance{number} {
    std::filesystem::create_directories(dir);
    config.LinkPath = dir + "/tty";
    const std::string password = OwnPassword();
    config.Register.Password = password;
    Reg = StartRegister(config);
    if (!shiftOpen) Reg->Modify([](sim::TRegisterState& s) { s.ShiftOpen = false; });
    const std::string params = ParamsXml(config.LinkPath, dir + "/logs", 1, password);
    InitCode = XeloInitXML(Number, params.c_str(), nullptr, nullptr, nullptr);
  }
  int32_t Print(const std::string& xml, XeloStatus& st) {
    st = NewStatus();
    return XeloFiscalDocument(Number, xml.c_str(), &st, nullptr);
  }
  int32_t PrintUnfiscal(const std::string& xml) { return XeloUnfiscalPrint(Number, xml.c_str(), 0); }
  // The instance's last result text, UTF-8.
  std::string LastMessage() const {
    XeloLogicError e;
    std::memset(&e, 0, sizeof e);
    XeloGetLastLogicError(Number, &e);
    return std::string(reinterpret_cast<const char*>(e.TextUtf8 + 1), e.TextUtf8[0]);
  }
  // Until the register has power and its port again (bounded).
  void WaitBack(int ms) {
    const int64_t until = NowMs() + ms;
    while ((!Reg->PoweredOn() || !Reg->PortPresent()) && NowMs() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  int32_t Number;
  std::unique_ptr<sim::TSimulator> Reg;
  int32_t InitCode = -1;

 private:
  TInstance Instance;
};

// A document is open on the register (one stored in the FN and waiting for
// its print to finish does not count).
inline bool Open(const sim::TRegisterState& s) { return s.Doc.Type != 0 && s.Doc.Stage != 8; }

inline std::string Hex(int code) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", code & 0xFF);
  return b;
}

// Runs job(i, worker) for i in [0, count) on `workers` threads.
inline void RunParallel(size_t count, const std::function<void(size_t, int)>& job, int workers = 4) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      for (size_t i = next++; i < count; i = next++) job(i, w);
    });
  for (auto& t : threads) t.join();
}

}  // namespace rel
