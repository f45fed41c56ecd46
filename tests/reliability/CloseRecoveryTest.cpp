// A receipt whose close goes wrong on the line or in the register: the host
// must get 0 exactly when the register stored the receipt, and the register
// must store it once at most.
#include <algorithm>

#include "reliability/RelSupport.h"

namespace {

constexpr int32_t kNumber = 41;

// An instance started on a register of its own (on a link to the register's
// port when `onLink`, so it can follow a port that comes back as a new one).
struct TRig : rel::TRegisterRig {
  explicit TRig(const TLinkTimeouts& timeouts = ShortLinkTimeouts(), bool onLink = false, sim::TConfig config = {})
      : TRegisterRig(kNumber, timeouts, onLink, std::move(config)) {}
  void WaitPoweredOn() {
    for (int i = 0; i < 100 && !Reg->PoweredOn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

// The code and UTF-8 text of the instance's last result.
std::pair<int32_t, std::string> LastError() { return rel::LastError(kNumber); }

struct TCloseCase {
  const char* Name;
  std::function<void(sim::TSimulator&)> Arm;  // faults armed before the receipt
  bool Stored;                                // the register keeps the receipt
};

// Runs one faulted receipt; `warmUp`: a clean receipt first, so the
// register's last closed receipt is one the instance closed itself.
void RunCloseCase(const TCloseCase& c, bool warmUp) {
  TRig rig;
  ASSERT_EQ(rig.InitCode, 0);
  sim::TSimulator& reg = *rig.Reg;
  XeloStatus st;
  if (warmUp) {
    ASSERT_EQ(rig.Sale(111, st), 0);
  }
  const sim::TRegisterState before = reg.State();

  c.Arm(reg);
  const int32_t code = rig.Sale(222, st);
  rig.WaitPoweredOn();
  reg.ClearFaults();
  const sim::TRegisterState after = reg.State();

  const int stored = rel::Sales(after) - rel::Sales(before);
  EXPECT_EQ(stored, c.Stored ? 1 : 0);
  EXPECT_EQ(code == 0, stored == 1) << "code " << code;
  if (code == 0) {
    // The numbers the host gets are the stored receipt's.
    EXPECT_EQ(+st.LastDocNum, after.Last.DocNumber);
    EXPECT_EQ(after.SalesByPayment[0] - before.SalesByPayment[0], 222);
  }
  // Nothing of ours is left open (a stored receipt may wait for paper).
  EXPECT_TRUE(after.Doc.Type == 0 || after.Doc.Stage == 8);

  // The register is usable for the next receipt.
  EXPECT_EQ(rig.Sale(333, st), 0);
  EXPECT_EQ(rel::Sales(reg.State()), rel::Sales(after) + 1);
}

class CloseRecovery : public ::testing::TestWithParam<TCloseCase> {};

TEST_P(CloseRecovery, HostLearnsWhetherTheReceiptWasStored) { RunCloseCase(GetParam(), true); }

// The same faults on the first receipt of an instance: the instance has not
// closed a receipt yet, and no status poll told it the last closed one.
class FirstCloseRecovery : public ::testing::TestWithParam<TCloseCase> {};

TEST_P(FirstCloseRecovery, HostLearnsWhetherTheReceiptWasStored) { RunCloseCase(GetParam(), false); }

using sim::TFault;
const int kAttempts = ShortLinkTimeouts().Attempts;

// The fault on every attempt of the exchange.
TFault OnEveryAttempt(TFault f) {
  f.Times = kAttempts;
  return f;
}

const auto kCloseCases = ::testing::Values(
    TCloseCase{"AnswerLostOnEveryAttempt",
               [](sim::TSimulator& s) { s.InjectFault(OnEveryAttempt(TFault::Drop(sim::cmdCloseDoc))); }, true},
    TCloseCase{"AnswerCorruptOnEveryAttempt",
               [](sim::TSimulator& s) { s.InjectFault(OnEveryAttempt(TFault::BadChecksum(sim::cmdCloseDoc))); }, true},
    TCloseCase{"AnswerLostOnce", [](sim::TSimulator& s) { s.InjectFault(TFault::Drop(sim::cmdCloseDoc)); }, true},
    TCloseCase{"PowerLostAfterTheClose",
               [](sim::TSimulator& s) { s.InjectFault(TFault::PowerOff(300, sim::cmdCloseDoc, true)); }, true},
    TCloseCase{"PowerLostBeforeTheClose",
               [](sim::TSimulator& s) { s.InjectFault(TFault::PowerOff(300, sim::cmdCloseDoc, false)); }, false},
    TCloseCase{"OpenAnswerLostOnEveryAttempt",
               [](sim::TSimulator& s) { s.InjectFault(OnEveryAttempt(TFault::Drop(sim::cmdOpenDoc))); }, false},
    TCloseCase{"CloseRefused", [](sim::TSimulator& s) { s.InjectFault(TFault::Refuse(sim::cmdCloseDoc, 0x01, 12)); },
               false},
    TCloseCase{"NotReadyWithoutStoring",
               [](sim::TSimulator& s) { s.InjectFault(TFault::Refuse(sim::cmdCloseDoc, 0x09)); }, false});

std::string CaseName(const ::testing::TestParamInfo<TCloseCase>& info) { return info.param.Name; }

INSTANTIATE_TEST_SUITE_P(Faults, CloseRecovery, kCloseCases, CaseName);
INSTANTIATE_TEST_SUITE_P(Faults, FirstCloseRecovery, kCloseCases, CaseName);

// The register loses its power before it closes the first receipt of a
// fresh instance and voids it on restart: the host must not be told that
// the receipt was printed.
TEST(FirstReceipt, VoidedByAPowerLossBeforeTheCloseIsAFailure) {
  TRig rig;
  ASSERT_EQ(rig.InitCode, 0);
  sim::TSimulator& reg = *rig.Reg;
  reg.ClearTape();
  reg.InjectFault(TFault::PowerOff(300, sim::cmdCloseDoc, false));
  XeloStatus st;
  const int32_t code = rig.Sale(222, st);
  rig.WaitPoweredOn();
  reg.ClearFaults();

  EXPECT_NE(code, 0);
  const auto [lastCode, text] = LastError();
  EXPECT_EQ(lastCode, code);
  EXPECT_FALSE(text.empty()) << "the host is told why";
  EXPECT_EQ(rel::Sales(reg.State()), 0);
  EXPECT_EQ(reg.State().Doc.Type, 0);
  EXPECT_NE(reg.TapeText().find("АННУЛИРОВАН"), std::string::npos) << reg.TapeText();
}

// The cash put into the drawer at the start of the day opens the shift; its
// close answer carries a document number of its own, which is not the last
// closed receipt's. A sale voided by a power loss before its close must
// still be told from one that was stored.
TEST(CashIn, CloseAnswerDoesNotStandForTheLastReceipt) {
  TRig rig;
  ASSERT_EQ(rig.InitCode, 0);
  sim::TSimulator& reg = *rig.Reg;
  const auto doc = rel::Doc;
  XeloStatus st;
  ASSERT_EQ(rig.Sale(111, st), 0);
  ASSERT_EQ(XeloFiscalDocument(kNumber, doc("Report", "<Report ReportType=\"Z\"/>").c_str(), &st, nullptr), 0);
  ASSERT_EQ(XeloFiscalDocument(kNumber,
                               doc("CashInOut", "<Payment TypeIndex=\"0\" Value=\"500000\" Name=\"Нал\"/>").c_str(),
                               &st, nullptr),
            0);
  const std::vector<sim::TJournalEntry> closes = reg.Requests(sim::cmdCloseDoc);
  ASSERT_FALSE(closes.empty());
  ASSERT_NE(closes.back().AnswerField(4), std::to_string(reg.State().Last.DocNumber))
      << "the cash document's close answer must differ from the last receipt for this test to mean anything";

  reg.InjectFault(TFault::PowerOff(300, sim::cmdCloseDoc, false));
  const int32_t code = rig.Sale(222, st);
  rig.WaitPoweredOn();
  reg.ClearFaults();
  EXPECT_NE(code, 0);
  EXPECT_EQ(rel::Sales(reg.State()), 0);
}

// A register on FFD 1.05, where a correction receipt is one command.
sim::TConfig Ffd105Register() {
  sim::TConfig config;
  config.Register.FfdVersion = 2;
  return config;
}

using rel::kOneCommandCorrection;

// A correction receipt in one command (FFD 1.05) is stored without a close
// answer that names it: the next receipt's close, should its answer be lost,
// is judged against the register's own number, not the one from before.
TEST(OneCommandCorrection, TheNextCloseIsJudgedByTheRegistersNumber) {
  TRig rig(ShortLinkTimeouts(), false, Ffd105Register());
  ASSERT_EQ(rig.InitCode, 0);
  sim::TSimulator& reg = *rig.Reg;
  XeloStatus st;
  ASSERT_EQ(rig.Sale(111, st), 0);
  const std::string correction = kOneCommandCorrection;
  st = rel::NewStatus();
  ASSERT_EQ(XeloFiscalDocument(kNumber, correction.c_str(), &st, nullptr), 0);
  const int receipts = reg.State().ReceiptsInShift;

  reg.InjectFault(TFault::PowerOff(300, sim::cmdCloseDoc, false));
  const int32_t code = rig.Sale(222, st);
  rig.WaitPoweredOn();
  reg.ClearFaults();
  EXPECT_NE(code, 0);
  EXPECT_EQ(reg.State().ReceiptsInShift, receipts);
}

// A correction receipt in one command whose answer goes wrong: the host
// gets 0 exactly when the register stored it, and it is stored once (told
// it had failed, the host would send it again).
TEST(OneCommandCorrection, HostLearnsWhetherItWasStored) {
  const std::string correction = kOneCommandCorrection;
  const struct {
    const char* Name;
    TFault Fault;
    bool Stored;
  } cases[] = {
      {"answer lost on every attempt",
       [] {
         TFault f = TFault::Drop(sim::cmdPrintCorrRec);
         f.Times = 10;
         return f;
       }(),
       true},
      {"power lost before the command", TFault::PowerOff(300, sim::cmdPrintCorrRec, false), false},
      {"power lost after the command", TFault::PowerOff(300, sim::cmdPrintCorrRec, true), true},
      {"refused by the register", TFault::Refuse(sim::cmdPrintCorrRec, 0x08), false},
  };
  for (const bool warmUp : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (warmUp ? ", after a sale" : ", first document"));
      TRig rig(ShortLinkTimeouts(), false, Ffd105Register());
      ASSERT_EQ(rig.InitCode, 0);
      sim::TSimulator& reg = *rig.Reg;
      XeloStatus st;
      if (warmUp) {
        ASSERT_EQ(rig.Sale(111, st), 0);
      }
      const int before = reg.State().ReceiptsInShift;
      reg.InjectFault(c.Fault);
      st = rel::NewStatus();
      const int32_t code = XeloFiscalDocument(kNumber, correction.c_str(), &st, nullptr);
      rig.WaitPoweredOn();
      reg.ClearFaults();
      EXPECT_EQ(reg.State().ReceiptsInShift - before, c.Stored ? 1 : 0);
      if (c.Stored)
        EXPECT_EQ(code, 0) << LastError().second;
      else
        EXPECT_NE(code, 0);
      // The next one prints normally.
      const int after = reg.State().ReceiptsInShift;
      EXPECT_EQ(rig.Sale(333, st), 0) << LastError().second;
      EXPECT_EQ(reg.State().ReceiptsInShift, after + 1);
    }
}

// Corrections in one command after every kind of document an instance may
// have printed before: each call that returns 0 has sent its PrintCorrRec,
// and the register took it exactly once (a correction must never be
// reported stored when the register never saw it).
TEST(OneCommandCorrection, EveryCorrectionReportedStoredWasSentOnce) {
  TRig rig(ShortLinkTimeouts(), false, Ffd105Register());
  ASSERT_EQ(rig.InitCode, 0);
  sim::TSimulator& reg = *rig.Reg;
  const auto doc = rel::Doc;
  const std::string correction = kOneCommandCorrection;
  const std::string cashIn = doc("CashInOut", "<Payment TypeIndex=\"0\" Value=\"50000\" Name=\"Нал\"/>");
  const std::string cashOut = doc("CashInOut", "<Payment TypeIndex=\"0\" Value=\"-10000\" Name=\"Нал\"/>");
  const std::string xReport = doc("Report", "<Report ReportType=\"X\"/>");
  const std::string zReport = doc("Report", "<Report ReportType=\"Z\"/>");
  const std::string sale = rel::SaleXml(111);
  // What goes before each correction, in this order on one instance.
  const struct {
    const char* Name;
    const std::string* Before;  // null: the correction follows the previous one
  } steps[] = {
      {"first document", nullptr},    {"after a correction", nullptr}, {"third in a row", nullptr},
      {"after cash in", &cashIn},     {"after cash out", &cashOut},    {"after an X report", &xReport},
      {"after a Z report", &zReport}, {"after a sale", &sale},         {"after the sale's correction", nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    XeloStatus st = rel::NewStatus();
    if (step.Before) {
      ASSERT_EQ(XeloFiscalDocument(kNumber, step.Before->c_str(), &st, nullptr), 0) << LastError().second;
    }
    const size_t journalBefore = reg.Journal().size();
    const int storedBefore = reg.State().ReceiptsInShift;
    st = rel::NewStatus();
    const int32_t code = XeloFiscalDocument(kNumber, correction.c_str(), &st, nullptr);
    EXPECT_EQ(code, 0) << LastError().second;
    const std::vector<sim::TJournalEntry> journal = reg.Journal();
    int sent = 0, taken = 0;
    for (size_t i = journalBefore; i < journal.size(); ++i) {
      if (journal[i].Command != sim::cmdPrintCorrRec) continue;
      ++sent;
      if (journal[i].Executed && !journal[i].Repeated && journal[i].Error == 0) ++taken;
    }
    EXPECT_EQ(sent, code == 0 ? 1 : 0);
    EXPECT_EQ(taken, code == 0 ? 1 : 0);
    EXPECT_EQ(reg.State().ReceiptsInShift - storedBefore, code == 0 ? 1 : 0);
  }
}

// Cash put in, and the port gone for good right after the close: the
// register may hold the document, so the failure says to ask it first.
TEST(CashIn, PortGoneAfterTheCloseSaysTheDocumentMayBeStored) {
  TLinkTimeouts timeouts = ShortLinkTimeouts();
  timeouts.PortReturnMs = 800;
  TRig rig(timeouts, true);
  ASSERT_EQ(rig.InitCode, 0);
  rig.Reg->InjectFault(TFault::Vanish(600000, sim::cmdCloseDoc));
  const std::string cashIn = rel::Doc("CashInOut", "<Payment TypeIndex=\"0\" Value=\"500000\" Name=\"Нал\"/>");
  XeloStatus st = rel::NewStatus();
  const int32_t code = XeloFiscalDocument(kNumber, cashIn.c_str(), &st, nullptr);
  EXPECT_NE(code, 0);
  const auto [lastCode, message] = LastError();
  EXPECT_EQ(lastCode, code);
  const std::string expected = TProto::kCloseOutcomeUnknown;
  EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
}

// A USB register that drops off the bus right after storing the receipt:
// its port vanishes and comes back as a new device (the link follows). The
// driver waits for it, asks, and tells the host the receipt is done; the
// register keeps one receipt. A port that never comes back within the bound
// is a failure that says the receipt may be stored and the register must be
// asked first.
struct TVanishCase {
  const char* Name;
  TFault Fault;
  int PortReturnMs;  // the driver's bound
  bool Back;         // the port is back within it
};

class PortVanish : public ::testing::TestWithParam<TVanishCase> {};

TEST_P(PortVanish, AfterTheCloseTheReceiptIsStoredOnce) {
  const TVanishCase& c = GetParam();
  TLinkTimeouts timeouts = ShortLinkTimeouts();
  timeouts.PortReturnMs = c.PortReturnMs;
  TRig rig(timeouts, true);
  ASSERT_EQ(rig.InitCode, 0);
  sim::TSimulator& reg = *rig.Reg;
  XeloStatus st;
  ASSERT_EQ(rig.Sale(111, st), 0);
  const sim::TRegisterState before = reg.State();

  reg.InjectFault(c.Fault);
  const int32_t code = rig.Sale(222, st);
  const sim::TRegisterState after = reg.State();
  EXPECT_EQ(rel::Sales(after) - rel::Sales(before), 1) << "the register stored the receipt once";
  EXPECT_EQ(after.SalesByPayment[0] - before.SalesByPayment[0], 222);
  const auto [lastCode, message] = LastError();
  EXPECT_EQ(lastCode, code);
  if (c.Back) {
    ASSERT_EQ(code, 0) << message;
    EXPECT_EQ(+st.LastDocNum, after.Last.DocNumber);
    EXPECT_TRUE(after.Doc.Type == 0 || after.Doc.Stage == 8);
  } else {
    EXPECT_NE(code, 0);
    const std::string expected = TProto::kCloseOutcomeUnknown;
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
  }
}

TFault HangUpAfter(int ms, int command) {
  TFault f = TFault::PowerOff(ms, command, true);
  f.HangUp = true;
  return f;
}

INSTANTIATE_TEST_SUITE_P(Faults, PortVanish,
                         ::testing::Values(
                             // Longer than the link's attempts take, well within the bound.
                             TVanishCase{"UsbReplug", TFault::Vanish(1200, sim::cmdCloseDoc), 6000, true},
                             TVanishCase{"PowerLossWithHangUp", HangUpAfter(1200, sim::cmdCloseDoc), 6000, true},
                             TVanishCase{"GoneForGood", TFault::Vanish(600000, sim::cmdCloseDoc), 800, false}),
                         [](const ::testing::TestParamInfo<TVanishCase>& test) {
                           return std::string(test.param.Name);
                         });

}  // namespace

namespace {

// A register unplugged during a receipt and another one plugged in under
// the same device name (a till whose register was swapped, a USB hub that
// re-enumerated two registers). The port that comes back leads to the other
// register: the call fails and says so, and the other register is asked who
// it is and nothing else, then and on the next call.
TEST(RegisterSwap, AnotherRegisterBehindAPortThatCameBackGetsNothingOfTheDocument) {
  const int commands[] = {sim::cmdOpenDoc, sim::cmdAddItem, sim::cmdPayment, sim::cmdCloseDoc};
  for (const int command : commands) {
    SCOPED_TRACE("unplugged at command 0x" + StrFormat("%02X", command));
    TLinkTimeouts timeouts = ShortLinkTimeouts();
    timeouts.PortReturnMs = 8000;
    // Declared first, so the instance lets go of the port before this
    // register's terminal goes (another test's terminal may take its number).
    std::unique_ptr<sim::TSimulator> swapped;
    TRig rig(timeouts, true);
    ASSERT_EQ(rig.InitCode, 0);
    XeloStatus st;
    ASSERT_EQ(rig.Sale(111, st), 0);
    const sim::TRegisterState first = rig.Reg->State();

    // The other register: shift open and ready, as a till's spare would be.
    sim::TConfig other;
    other.LinkPath = rig.Scratch.Path("tty");
    other.Register.FactoryNumber = "0491000099999999";
    other.Register.FnNumber = "9999078900099999";
    other.Register.WorkBegun = true;
    rig.Reg->InjectFault(TFault::Vanish(600000, command));
    std::thread plugIn([&] {
      for (int i = 0; i < 400 && rig.Reg->PortPresent(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      swapped = rel::StartRegister(other);
    });
    const int32_t code = rig.Sale(222, st);
    plugIn.join();
    ASSERT_TRUE(swapped);

    EXPECT_NE(code, 0);
    const auto [lastCode, message] = LastError();
    EXPECT_EQ(lastCode, code);
    EXPECT_NE(message.find("другая ККТ"), std::string::npos) << message;
    EXPECT_NE(message.find("0491000099999999"), std::string::npos) << message;
    EXPECT_NE(message.find("9999078900099999"), std::string::npos) << message;
    EXPECT_NE(message.find(first.FnNumber), std::string::npos) << message;

    // The next call is refused the same way, without a document command.
    EXPECT_NE(rig.Sale(333, st), 0);
    EXPECT_NE(LastError().second.find("другая ККТ"), std::string::npos) << LastError().second;

    const sim::TRegisterState after = swapped->State();
    EXPECT_EQ(after.Doc.Type, 0);
    EXPECT_EQ(rel::Sales(after), 0);
    EXPECT_EQ(after.Cash, other.Register.Cash);
    for (const sim::TJournalEntry& e : swapped->Journal()) {
      const bool identity = (e.Command == sim::cmdGetKKTinfo || e.Command == sim::cmdGetFNinfo) && e.Field(1) == "1";
      EXPECT_TRUE(identity) << "command 0x" << StrFormat("%02X", e.Command) << " field 1 " << e.Field(1);
    }
    EXPECT_FALSE(swapped->Journal().empty()) << "the register behind the port was asked who it is";
  }
}

// The same register back after the re-plug: it is asked who it is before
// anything else, and the receipt is stored once or not at all, in agreement
// with the host's result; a re-plug during the close completes the receipt.
TEST(RegisterSwap, TheSameRegisterBackStoresTheReceiptOnceOrNotAtAll) {
  const struct {
    int Command;
    bool Completes;
  } cases[] = {{sim::cmdGetStatusFlags, true}, {sim::cmdOpenDoc, false}, {sim::cmdAddItem, false},
               {sim::cmdSubtotal, false},      {sim::cmdPayment, false}, {sim::cmdCloseDoc, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("unplugged at command 0x" + StrFormat("%02X", c.Command));
    TLinkTimeouts timeouts = ShortLinkTimeouts();
    timeouts.PortReturnMs = 6000;
    TRig rig(timeouts, true);
    ASSERT_EQ(rig.InitCode, 0);
    sim::TSimulator& reg = *rig.Reg;
    XeloStatus st;
    ASSERT_EQ(rig.Sale(111, st), 0);
    const sim::TRegisterState before = reg.State();
    reg.ClearJournal();

    reg.InjectFault(TFault::Vanish(1200, c.Command));
    const int32_t code = rig.Sale(222, st);
    const sim::TRegisterState after = reg.State();
    const int stored = rel::Sales(after) - rel::Sales(before);
    EXPECT_EQ(stored, code == 0 ? 1 : 0) << LastError().second;
    EXPECT_EQ(after.SalesByPayment[0] - before.SalesByPayment[0], code == 0 ? 222 : 0);
    if (c.Completes) {
      EXPECT_EQ(code, 0) << LastError().second;
    }
    EXPECT_EQ(after.Doc.Type, 0) << "nothing is left open";

    // Each item and payment reached the receipt once: no executed
    // AddItem or Payment after the one the port took.
    const std::vector<sim::TJournalEntry> journal = reg.Journal();
    size_t vanished = journal.size();
    for (size_t i = 0; i < journal.size(); ++i)
      if (journal[i].Fault.find("vanish") != std::string::npos) {
        vanished = i;
        break;
      }
    ASSERT_LT(vanished, journal.size());
    ASSERT_LT(vanished + 1, journal.size());
    EXPECT_EQ(journal[vanished + 1].Command, sim::cmdGetKKTinfo) << "asked who it is first";
    EXPECT_EQ(journal[vanished + 1].Field(1), "1");
    for (size_t i = vanished + 1; i < journal.size(); ++i)
      if (journal[i].Command == c.Command && c.Command != sim::cmdCloseDoc && c.Command != sim::cmdGetStatusFlags) {
        EXPECT_FALSE(journal[i].Executed && !journal[i].Repeated) << "command sent again at " << i;
      }

    // The register stays usable.
    EXPECT_EQ(rig.Sale(333, st), 0) << LastError().second;
    EXPECT_EQ(rel::Sales(reg.State()), rel::Sales(after) + 1);
  }
}

}  // namespace

namespace {

// A document whose storing command lost its answer is judged by the last
// closed receipt's number: only a number that moved forward is a receipt
// stored since. A smaller number (the register was reset, or the number
// comes from another register) tells nothing about ours: the host is told
// to ask the register before printing again, not that it was stored.
TEST(CloseJudgement, ASmallerLastReceiptNumberIsNoProofOfStoring) {
  const struct {
    const char* Name;
    int Command;
    bool Correction;
  } cases[] = {{"sale, close answer lost", sim::cmdCloseDoc, false},
               {"correction in one command, answer lost", sim::cmdPrintCorrRec, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig(ShortLinkTimeouts(), false, Ffd105Register());
    ASSERT_EQ(rig.InitCode, 0);
    sim::TSimulator& reg = *rig.Reg;
    XeloStatus st;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.Sale(111 + i, st), 0);
    ASSERT_GT(reg.State().Last.DocNumber, 2);
    reg.ClearJournal();
    TFault drop = TFault::Drop(c.Command);
    drop.Times = 10;
    reg.InjectFault(drop);
    // Once the command is there, the register's count goes back (a reset).
    std::thread reset([&] {
      for (int i = 0; i < 400 && reg.Requests(static_cast<uint8_t>(c.Command)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      reg.Modify([](sim::TRegisterState& s) { s.Last.DocNumber = 1; });
    });
    st = rel::NewStatus();
    const int32_t code = c.Correction ? XeloFiscalDocument(kNumber, kOneCommandCorrection, &st, nullptr)
                                      : rig.Sale(222, st);
    reset.join();
    reg.ClearFaults();
    EXPECT_NE(code, 0);
    const auto [lastCode, message] = LastError();
    const std::string expected = TProto::kCloseOutcomeUnknown;
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
  }
}

}  // namespace

namespace {

// A slip's close, or the opening of a shift, whose answer never came back
// (the port went away and came back, the answer was lost, the register lost
// power): the register's state decides. The host gets 0 exactly when the
// register printed the slip or opened the shift, once; a port gone for good
// gives the failure that says the document may be stored.
struct TStoreCase {
  const char* Name;
  std::function<TFault(int command)> Make;  // aimed at the storing command
  int PortReturnMs;
  bool Stored;   // the register carries the command out
  bool Unknown;  // the host is told to ask the register first
};

TFault HangUpBefore(int ms, int command) {
  TFault f = TFault::PowerOff(ms, command, false);
  f.HangUp = true;
  return f;
}

const std::vector<TStoreCase>& StoreCases() {
  static const std::vector<TStoreCase> cases = {
      {"port back", [](int c) { return TFault::Vanish(1200, c); }, 6000, true, false},
      {"answer lost on every attempt",
       [](int c) {
         TFault f = TFault::Drop(c);
         f.Times = ShortLinkTimeouts().Attempts;
         return f;
       },
       6000, true, false},
      {"power loss with hang-up before the command ran", [](int c) { return HangUpBefore(1200, c); }, 6000, false,
       false},
      {"port gone for good", [](int c) { return TFault::Vanish(600000, c); }, 800, true, true},
  };
  return cases;
}

// The journal entries of `command` the register carried out and accepted
// (a repeat it recognised is not carried out again).
int Executed(const sim::TSimulator& reg, int command) {
  int n = 0;
  for (const sim::TJournalEntry& e : reg.Requests(static_cast<uint8_t>(command)))
    n += e.Executed && !e.Repeated && e.Error == 0;
  return n;
}

int Count(const std::vector<std::string>& tape, const std::string& line) {
  return static_cast<int>(
      std::count_if(tape.begin(), tape.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; }));
}

void ExpectOutcome(const TStoreCase& c, int32_t code, bool stored) {
  const auto [lastCode, message] = LastError();
  EXPECT_EQ(lastCode, code);
  EXPECT_EQ(stored, c.Stored);
  EXPECT_EQ(code == 0, c.Stored && !c.Unknown) << message;
  const std::string unknown = TProto::kCloseOutcomeUnknown;
  EXPECT_EQ(message.compare(0, unknown.size(), unknown) == 0, c.Unknown) << message;
}

TEST(SlipClose, JudgedByWhatTheRegisterHolds) {
  const char* const slip = "<Unfiscal><TextLine Text=\"Стол 7: счёт\"/></Unfiscal>";
  for (const TStoreCase& c : StoreCases()) {
    SCOPED_TRACE(c.Name);
    TLinkTimeouts timeouts = ShortLinkTimeouts();
    timeouts.PortReturnMs = c.PortReturnMs;
    TRig rig(timeouts, true);
    ASSERT_EQ(rig.InitCode, 0);
    sim::TSimulator& reg = *rig.Reg;
    XeloStatus st;
    ASSERT_EQ(rig.Sale(111, st), 0);
    const int before = reg.State().ServiceDocs;
    reg.ClearJournal();
    reg.ClearTape();

    reg.InjectFault(c.Make(sim::cmdCloseDoc));
    const int32_t code = XeloUnfiscalPrint(kNumber, slip, 0);
    if (c.Unknown) {
      // The register is back only after the call: its record is read then.
      for (int i = 0; i < 500 && !reg.PortPresent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    rig.WaitPoweredOn();
    reg.ClearFaults();
    const sim::TRegisterState after = reg.State();
    // The fault took the slip's own close: the only close of the call.
    const std::vector<sim::TJournalEntry> closes = reg.Requests(sim::cmdCloseDoc);
    ASSERT_FALSE(closes.empty());
    EXPECT_FALSE(closes.front().Fault.empty());
    EXPECT_EQ(Executed(reg, sim::cmdCloseDoc), c.Stored ? 1 : 0);

    const bool stored = after.ServiceDocs - before == 1;
    EXPECT_LE(after.ServiceDocs - before, 1);
    ExpectOutcome(c, code, stored);
    const std::vector<std::string> tape = reg.Tape();
    EXPECT_EQ(Count(tape, "Стол 7: счёт"), 1);
    EXPECT_EQ(Count(tape, "АННУЛИРОВАН"), c.Stored ? 0 : 1) << reg.TapeText();
    EXPECT_EQ(after.Doc.Type, 0) << "nothing is left open";

    if (c.Unknown) continue;  // the instance waited for the port in vain
    EXPECT_EQ(rig.Sale(333, st), 0) << LastError().second;
  }
}

// The open-shift report stores the shift's opening; every other document
// whose shift opening lost its answer goes on once the shift is open.
TEST(ShiftOpening, JudgedByWhatTheRegisterHolds) {
  const std::string report = rel::Doc("Report", "<Report ReportType=\"OpenShiftReport\"/>");
  // A restart right after the shift opened: the request sent again is
  // refused for want of BeginWork, which tells nothing of the first.
  std::vector<TStoreCase> cases = StoreCases();
  cases.push_back({"power loss right after the command ran", [](int c) { return TFault::PowerOff(300, c, true); }, 6000,
                   true, false});
  for (const bool sale : {false, true}) {
    for (const TStoreCase& c : cases) {
      SCOPED_TRACE(std::string(sale ? "sale: " : "open-shift report: ") + c.Name);
      // A sale not sent is a plain failure; one on a register that
      // restarted under it fails at its open (work not begun).
      if (sale && (c.Unknown || &c == &cases.back())) continue;
      TLinkTimeouts timeouts = ShortLinkTimeouts();
      timeouts.PortReturnMs = c.PortReturnMs;
      TRig rig(timeouts, true);
      ASSERT_EQ(rig.InitCode, 0);
      sim::TSimulator& reg = *rig.Reg;
      reg.Modify([](sim::TRegisterState& s) { s.ShiftOpen = false; });  // yesterday's shift closed
      const sim::TRegisterState before = reg.State();

      reg.InjectFault(c.Make(sim::cmdOpenShift));
      XeloStatus st = rel::NewStatus();
      const int32_t code = sale ? rig.Sale(222, st) : XeloFiscalDocument(kNumber, report.c_str(), &st, nullptr);
      if (c.Unknown) {
        for (int i = 0; i < 500 && !reg.PortPresent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      rig.WaitPoweredOn();
      reg.ClearFaults();
      const sim::TRegisterState after = reg.State();
      EXPECT_EQ(Executed(reg, sim::cmdOpenShift), c.Stored ? 1 : 0);
      EXPECT_EQ(after.ShiftOpen, c.Stored);
      EXPECT_EQ(after.ShiftNumber - before.ShiftNumber, c.Stored ? 1 : 0);
      if (sale) {
        EXPECT_EQ(code == 0, c.Stored) << LastError().second;
        EXPECT_EQ(rel::Sales(after) - rel::Sales(before), code == 0 ? 1 : 0);
      } else {
        ExpectOutcome(c, code, after.ShiftOpen);
      }
      EXPECT_EQ(after.Doc.Type, 0);
    }
  }
}

}  // namespace
