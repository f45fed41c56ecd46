// Many receipts against the simulator with faults on the line and in the
// register: lost requests, lost and corrupted answers, stray bytes, busy
// periods, device errors, power lost in the middle of a document and the port
// going away and coming back. After every receipt: the host got 0 exactly
// when the register stored it, it was stored at most once, the host was told
// the truth (no failure for a stored receipt, no "may be stored" while the
// register could be asked, the right numbers), the call ended within the
// link's worst case, no document is left open, and XeloGetStatus agrees with
// the register's counters.
//
// XELO_SOAK_SECONDS sets the duration (default 90); XELO_SOAK_RECEIPTS runs
// that many receipts instead (with no time limit unless XELO_SOAK_SECONDS is
// set too); XELO_SOAK_RANDOM replays a run. scripts/soak.sh runs the long
// version.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "reliability/RelSupport.h"

namespace {

using sim::TFault;

constexpr int32_t kNumber = 51;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The port is waited for longer than a re-plug or a restart takes.
constexpr int kPortReturnMs = 1200;

TLinkTimeouts SoakTimeouts() {
  TLinkTimeouts t = ShortLinkTimeouts();
  t.PortReturnMs = kPortReturnMs;
  return t;
}

// Worst case of one exchange with the given waits: every attempt sends,
// waits for the first byte, keeps a busy register waiting until the busy
// limit, probes with ENQ and reads an answer with the longest gaps; a port
// that went away is waited for once.
int64_t ExchangeWorstMs(const TLinkTimeouts& t) {
  const int64_t enq = int64_t{t.EnqTries} * (t.WriteMs + t.NextByteMs);
  return int64_t{t.Attempts} * (t.WriteMs + t.BusyMs + t.FirstByteMs + enq + 2 * t.NextByteMs) + t.PortReturnMs;
}

// Commands one receipt call may send, counted generously: preparation (status,
// work start, status, closing or voiding a left document with its recovery,
// status, OFD queue), open, one item each, subtotal, payment, close with its
// recovery queries (each asked up to three times) and the numbers refreshed,
// and the void after a failure. Every command may add two detail queries
// after a device error.
int MaxCommandsPerReceipt(int items) {
  const int prepare = 1 + 1 + 1 + 5 + 1 + 1 + 1;
  const int body = 1 + items + 1 + 1;
  const int close = 1 + 3 * 2 + 2;
  const int cancel = 5;
  return 3 * (prepare + body + close + cancel);
}

struct TSoakStats {
  int Receipts = 0, Succeeded = 0, Faults = 0, Lost = 0, Doubled = 0, Misreported = 0, LeftOpen = 0, StatusMismatch = 0;
  int64_t WorstMs = 0;
  std::map<std::string, int> ByKind;
};

// The figures as a table, one row per fault kind.
std::string Summary(const TSoakStats& s, const TLinkTimeouts& t) {
  std::ostringstream o;
  o << "soak: " << s.Receipts << " receipts, " << s.Succeeded << " succeeded, " << s.Faults << " faults injected\n"
    << "| figure | count |\n|---|---|\n"
    << "| receipts | " << s.Receipts << " |\n"
    << "| host told 0 | " << s.Succeeded << " |\n"
    << "| faults injected | " << s.Faults << " |\n";
  for (const auto& [kind, n] : s.ByKind) o << "| - " << kind << " | " << n << " |\n";
  o << "| lost (0 told, nothing stored) | " << s.Lost << " |\n"
    << "| doubled (stored twice) | " << s.Doubled << " |\n"
    << "| misreported (failure told for a stored receipt, \"may be stored\", wrong numbers) | " << s.Misreported
    << " |\n"
    << "| document left open | " << s.LeftOpen << " |\n"
    << "| status disagreeing with the register | " << s.StatusMismatch << " |\n"
    << "| worst call, ms | " << s.WorstMs << " (bound " << MaxCommandsPerReceipt(1) * ExchangeWorstMs(t) << ".."
    << MaxCommandsPerReceipt(2) * ExchangeWorstMs(t) << ") |\n";
  return o.str();
}

// A number in [0, n) drawn from `rng`; n > 0.
int Below(std::mt19937& rng, int n) { return static_cast<int>(rng() % static_cast<std::mt19937::result_type>(n)); }

// Faults the soak draws from: the commands of a receipt, and the kinds a
// register and a line really show. Durations stay below what one exchange
// can sit out, so that the driver can always learn the outcome.
TFault DrawFault(std::mt19937& rng, const TLinkTimeouts& t, std::string& kind) {
  static const int kCommands[] = {-1,
                                  sim::cmdGetStatusFlags,
                                  sim::cmdGetFNinfo,
                                  sim::cmdOpenDoc,
                                  sim::cmdAddItem,
                                  sim::cmdSubtotal,
                                  sim::cmdPayment,
                                  sim::cmdCloseDoc,
                                  sim::cmdCloseDoc,
                                  sim::cmdCloseDoc,
                                  sim::cmdGetRecData,
                                  sim::cmdBeginWork};
  const int command = kCommands[rng() % (sizeof kCommands / sizeof *kCommands)];
  // A register with a fault "on any command" would hit the void too.
  const int refusable = command < 0 ? sim::cmdAddItem : command;
  switch (rng() % 11) {
    case 0: {
      kind = "lost answer";
      TFault f = TFault::Drop(command);
      f.Times = 1 + Below(rng, t.Attempts);
      return f;
    }
    case 1: {
      kind = "corrupted checksum";
      TFault f = TFault::BadChecksum(command);
      f.Times = 1 + Below(rng, t.Attempts);
      return f;
    }
    case 2: kind = "stray bytes"; return TFault::Stray(std::string("\x00\xff\x06\x15 junk", 9), command);
    case 3: kind = "busy"; return TFault::BusyFor(Below(rng, t.BusyMs * 3 / 4), command);
    case 4: kind = "wrong packet id"; return TFault::WrongId(command, true);
    case 8: kind = "lost request"; return TFault::Lose(command);
    case 9: kind = "port gone and back"; return TFault::Vanish(50 + Below(rng, t.PortReturnMs / 2), command);
    case 10: {
      // A USB register losing power comes back as a new device.
      kind = "power loss, port back as a new device";
      TFault f = TFault::PowerOff(50 + Below(rng, t.PortReturnMs / 2), command, rng() % 2 == 0);
      f.HangUp = true;
      return f;
    }
    case 5: {
      kind = "device error";
      static const uint8_t kErrors[] = {0x01, 0x03, 0x08, 0x09, 0x0B, 0x20};
      const uint8_t error = kErrors[rng() % (sizeof kErrors)];
      return TFault::Refuse(refusable, error, static_cast<int>(rng() % 20));
    }
    default: {
      const bool executeFirst = rng() % 2 == 0;
      kind = executeFirst ? "power loss after executing" : "power loss before executing";
      // Shorter than the waits of two attempts, so the third reaches the
      // register after its reboot.
      const int ms = 50 + Below(rng, t.FirstByteMs + t.EnqTries * t.NextByteMs);
      return TFault::PowerOff(ms, command, executeFirst);
    }
  }
}

TEST(FaultSoak, ReceiptsAreNeverLostNorDoubled) {
  const int receiptsWanted = EnvInt("XELO_SOAK_RECEIPTS", 0);
  const int seconds = receiptsWanted > 0 && !EnvSet("XELO_SOAK_SECONDS") ? 0 : EnvInt("XELO_SOAK_SECONDS", 90);
  const unsigned randomStart = static_cast<unsigned>(EnvInt("XELO_SOAK_RANDOM", static_cast<int>(time(nullptr))));
  std::mt19937 rng(randomStart);
  RecordProperty("randomStart", static_cast<int>(randomStart));

  rel::TScratch scratch;
  const TLinkTimeouts timeouts = SoakTimeouts();
  rel::TShortLink link(timeouts);
  // The instance opens the register through a link, which follows the port
  // when it comes back as a new device.
  sim::TConfig config;
  config.LinkPath = scratch.Path("tty");
  auto reg = rel::StartRegister(config);
  const std::string params = rel::ParamsXml(config.LinkPath, scratch.Path("logs"), 3);
  rel::TInstance instance{kNumber};
  ASSERT_EQ(XeloInitXML(kNumber, params.c_str(), nullptr, nullptr, nullptr), 0);

  // One clean receipt first: the driver tells a close that was lost from a
  // document voided by a power loss by the last receipt it saw closed, which
  // a freshly started instance does not know yet.
  XeloStatus first = rel::NewStatus();
  ASSERT_EQ(XeloFiscalDocument(kNumber, rel::SaleXml(99).c_str(), &first, nullptr), 0);

  TSoakStats stats;
  const int64_t end = rel::NowMs() + int64_t{seconds} * 1000;
  const int64_t startedAt = rel::NowMs();
  const std::string unknown = TProto::kCloseOutcomeUnknown;
  while ((seconds == 0 || rel::NowMs() < end) && (receiptsWanted == 0 || stats.Receipts < receiptsWanted)) {
    const int items = 1 + static_cast<int>(rng() % 2);
    const int64_t price = 100 + stats.Receipts;
    std::vector<std::string> kinds;
    const int faultCount = static_cast<int>(rng() % 3);  // none, one or two
    for (int i = 0; i < faultCount; ++i) {
      std::string kind;
      reg->InjectFault(DrawFault(rng, timeouts, kind));
      kinds.push_back(kind);
      ++stats.ByKind[kind];
    }
    stats.Faults += faultCount;
    const sim::TRegisterState before = reg->State();

    XeloStatus st = rel::NewStatus();
    const int64_t start = rel::NowMs();
    const int32_t code = XeloFiscalDocument(kNumber, rel::SaleXml(price, items).c_str(), &st, nullptr);
    const int64_t took = rel::NowMs() - start;
    stats.WorstMs = std::max(stats.WorstMs, took);
    XeloLogicError error;
    std::memset(&error, 0, sizeof error);
    XeloGetLastLogicError(kNumber, &error);
    const std::string message(reinterpret_cast<const char*>(error.TextUtf8 + 1), error.TextUtf8[0]);
    const bool mayBeStored = code != 0 && message.compare(0, unknown.size(), unknown) == 0;

    for (int i = 0; i < 300 && !(reg->PoweredOn() && reg->PortPresent()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reg->ClearFaults();
    const sim::TRegisterState after = reg->State();
    ++stats.Receipts;
    if (code == 0) ++stats.Succeeded;

    std::ostringstream what;
    what << "receipt " << stats.Receipts << " (randomStart " << randomStart << ") faults:";
    for (const auto& k : kinds) what << " [" << k << "]";
    what << " code " << code << " \"" << message << "\"";
    SCOPED_TRACE(what.str());

    // Every fault here ends while the call can still ask the register, so
    // the driver always knows whether the receipt was stored.
    const int stored = rel::Sales(after) - rel::Sales(before);
    if (code == 0 && stored == 0) ++stats.Lost;
    if (stored > 1) ++stats.Doubled;
    bool misreported = (code != 0 && stored == 1) || mayBeStored;  // the host would print it again
    EXPECT_EQ(code == 0, stored == 1) << "stored " << stored;
    EXPECT_LE(stored, 1);
    EXPECT_FALSE(mayBeStored);
    if (stored == 1) {
      EXPECT_EQ(after.SalesByPayment[0] - before.SalesByPayment[0], price * items);
    }
    const int64_t bound = MaxCommandsPerReceipt(items) * ExchangeWorstMs(timeouts);
    EXPECT_LE(took, bound);
    if (after.Doc.Type != 0) ++stats.LeftOpen;
    EXPECT_EQ(after.Doc.Type, 0) << "document state " << after.Doc.Stage;

    // The host's view of the counters, asked without faults.
    XeloStatus now = rel::NewStatus();
    ASSERT_EQ(XeloGetStatus(kNumber, &now, rel::kLastDocNumMask | rel::kLastReceiptNumMask), 0);
    if (now.LastDocNum != after.Last.DocNumber || now.LastReceiptNum != after.Last.ReceiptNumber)
      ++stats.StatusMismatch;
    EXPECT_EQ(+now.LastDocNum, after.Last.DocNumber);
    EXPECT_EQ(+now.LastReceiptNum, after.Last.ReceiptNumber);
    if (code == 0) {
      EXPECT_EQ(+st.LastDocNum, after.Last.DocNumber);
      if (st.LastDocNum != after.Last.DocNumber) misreported = true;
    }
    stats.Misreported += misreported;
    if (receiptsWanted >= 1000 && stats.Receipts % 500 == 0) {
      std::printf("soak: %d receipts, %lld s\n", stats.Receipts,
                  static_cast<long long>((rel::NowMs() - startedAt) / 1000));
      std::fflush(stdout);
    }
    if (HasFailure()) break;  // one broken receipt is enough to read
  }
  const std::string summary = Summary(stats, timeouts);
  std::cout << summary << "soak took " << (rel::NowMs() - startedAt) / 1000 << " s, randomStart " << randomStart
            << "\n";
  RecordProperty("summary", summary);
  EXPECT_GT(stats.Receipts, 0);
  EXPECT_EQ(stats.Lost, 0);
  EXPECT_EQ(stats.Doubled, 0);
  EXPECT_EQ(stats.Misreported, 0);
}

}  // namespace
