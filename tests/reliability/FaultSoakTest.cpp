// Many receipts against the simulator with faults on the line and in the
// register: lost and corrupted answers, stray bytes, busy periods, device
// errors and power lost in the middle of a document. After every receipt:
// the host got 0 exactly when the register stored it, it was stored at most
// once, the call ended within the link's worst case, no document is left
// open, and XeloGetStatus agrees with the register's counters.
//
// XELO_SOAK_SECONDS sets the duration (default 90); XELO_SOAK_RANDOM replays a
// run.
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

// Worst case of one exchange with the given waits: every attempt sends,
// waits for the first byte, keeps a busy register waiting until the busy
// limit, probes with ENQ and reads an answer with the longest gaps.
int64_t ExchangeWorstMs(const TLinkTimeouts& t) {
  const int64_t enq = int64_t{t.EnqTries} * (t.WriteMs + t.NextByteMs);
  return int64_t{t.Attempts} * (t.WriteMs + t.BusyMs + t.FirstByteMs + enq + 2 * t.NextByteMs);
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
  int Receipts = 0, Succeeded = 0, Faults = 0, Lost = 0, Doubled = 0, LeftOpen = 0, StatusMismatch = 0;
  int64_t WorstMs = 0;
  std::map<std::string, int> ByKind;
};

// Faults the soak draws from: the commands of a receipt, and the kinds a
// register and a line really show. Durations stay below what one exchange
// can sit out, so that the driver can always learn the outcome.
TFault DrawFault(std::mt19937& rng, const TLinkTimeouts& t, std::string& kind) {
  static const int kCommands[] = {-1, sim::cmdGetStatusFlags, sim::cmdGetFNinfo, sim::cmdOpenDoc, sim::cmdAddItem,
                                  sim::cmdSubtotal, sim::cmdPayment, sim::cmdCloseDoc, sim::cmdCloseDoc,
                                  sim::cmdCloseDoc, sim::cmdGetRecData, sim::cmdBeginWork};
  const int command = kCommands[rng() % (sizeof kCommands / sizeof *kCommands)];
  // A register with a fault "on any command" would hit the void too.
  const int refusable = command < 0 ? sim::cmdAddItem : command;
  switch (rng() % 8) {
    case 0: {
      kind = "lost answer";
      TFault f = TFault::Drop(command);
      f.Times = 1 + static_cast<int>(rng() % t.Attempts);
      return f;
    }
    case 1: {
      kind = "corrupted checksum";
      TFault f = TFault::BadChecksum(command);
      f.Times = 1 + static_cast<int>(rng() % t.Attempts);
      return f;
    }
    case 2: kind = "stray bytes"; return TFault::Stray(std::string("\x00\xff\x06\x15 junk", 9), command);
    case 3: kind = "busy"; return TFault::BusyFor(static_cast<int>(rng() % (t.BusyMs * 3 / 4)), command);
    case 4: kind = "wrong packet id"; return TFault::WrongId(command, true);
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
      const int ms = 50 + static_cast<int>(rng() % (t.FirstByteMs + t.EnqTries * t.NextByteMs));
      return TFault::PowerOff(ms, command, executeFirst);
    }
  }
}

TEST(FaultSoak, ReceiptsAreNeverLostNorDoubled) {
  const int seconds = EnvInt("XELO_SOAK_SECONDS", 90);
  const unsigned randomStart = static_cast<unsigned>(EnvInt("XELO_SOAK_RANDOM", static_cast<int>(time(nullptr))));
  std::mt19937 rng(randomStart);
  RecordProperty("randomStart", static_cast<int>(randomStart));

  rel::TScratch scratch;
  const TLinkTimeouts timeouts = rel::ShortTimeouts();
  rel::TShortLink link(timeouts);
  auto reg = rel::StartRegister();
  const std::string params = rel::ParamsXml(reg->DevicePath(), scratch.Path("logs"), 3);
  rel::TInstance instance{kNumber};
  ASSERT_EQ(XeloInitXML(kNumber, params.c_str(), nullptr, nullptr, nullptr), 0);

  // One clean receipt first: the driver tells a close that was lost from a
  // document voided by a power loss by the last receipt it saw closed, which
  // a freshly started instance does not know yet.
  XeloStatus first = rel::NewStatus();
  ASSERT_EQ(XeloFiscalDocument(kNumber, rel::SaleXml(99).c_str(), &first, nullptr), 0);

  TSoakStats stats;
  const int64_t end = rel::NowMs() + int64_t{seconds} * 1000;
  while (rel::NowMs() < end) {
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

    for (int i = 0; i < 200 && !reg->PoweredOn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reg->ClearFaults();
    const sim::TRegisterState after = reg->State();
    ++stats.Receipts;
    if (code == 0) ++stats.Succeeded;

    std::ostringstream what;
    what << "receipt " << stats.Receipts << " (randomStart " << randomStart << ") faults:";
    for (const auto& k : kinds) what << " [" << k << "]";
    what << " code " << code;
    SCOPED_TRACE(what.str());

    const int stored = rel::Sales(after) - rel::Sales(before);
    if (code == 0 && stored == 0) ++stats.Lost;
    if (stored > 1 || (code != 0 && stored == 1)) ++stats.Doubled;  // the host would print it again
    EXPECT_EQ(code == 0, stored == 1) << "stored " << stored;
    EXPECT_LE(stored, 1);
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
    }
    if (HasFailure()) break;  // one broken receipt is enough to read
  }
  std::ostringstream summary;
  summary << "soak: " << stats.Receipts << " receipts, " << stats.Succeeded << " succeeded, " << stats.Faults
          << " faults injected, lost " << stats.Lost << ", doubled " << stats.Doubled << ", left open "
          << stats.LeftOpen << ", status mismatches " << stats.StatusMismatch << ", worst call " << stats.WorstMs
          << " ms (bound " << MaxCommandsPerReceipt(1) * ExchangeWorstMs(timeouts) << ".."
          << MaxCommandsPerReceipt(2) * ExchangeWorstMs(timeouts) << " ms)\n";
  for (const auto& [kind, n] : stats.ByKind) summary << "  " << kind << ": " << n << "\n";
  std::cout << summary.str();
  RecordProperty("summary", summary.str());
  EXPECT_GT(stats.Receipts, 0);
  EXPECT_EQ(stats.Lost, 0);
  EXPECT_EQ(stats.Doubled, 0);
}

}  // namespace
