// A receipt whose close goes wrong on the line or in the register: the host
// must get 0 exactly when the register stored the receipt, and the register
// must store it once at most.
#include "reliability/RelSupport.h"

namespace {

constexpr int32_t kNumber = 41;

struct TCloseCase {
  const char* Name;
  std::function<void(sim::TSimulator&)> Arm;  // faults armed before the receipt
  bool Stored;                                // the register keeps the receipt
};

class CloseRecovery : public ::testing::TestWithParam<TCloseCase> {};

TEST_P(CloseRecovery, HostLearnsWhetherTheReceiptWasStored) {
  rel::TScratch scratch;
  rel::TShortLink link;
  auto reg = rel::StartRegister();
  const std::string params = rel::ParamsXml(reg->DevicePath(), scratch.Path("logs"), 5);
  rel::TInstance instance{kNumber};
  ASSERT_EQ(XeloInitXML(kNumber, params.c_str(), nullptr, nullptr, nullptr), 0);
  // A first receipt, so the register's last closed receipt is not ours.
  XeloStatus st = rel::NewStatus();
  ASSERT_EQ(XeloFiscalDocument(kNumber, rel::SaleXml(111).c_str(), &st, nullptr), 0);
  const sim::TRegisterState before = reg->State();

  GetParam().Arm(*reg);
  st = rel::NewStatus();
  int32_t filled = 0;
  const int32_t code = XeloFiscalDocument(kNumber, rel::SaleXml(222).c_str(), &st, &filled);
  for (int i = 0; i < 100 && !reg->PoweredOn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  reg->ClearFaults();
  const sim::TRegisterState after = reg->State();

  const int stored = rel::Sales(after) - rel::Sales(before);
  EXPECT_EQ(stored, GetParam().Stored ? 1 : 0);
  EXPECT_EQ(code == 0, stored == 1) << "code " << code;
  if (code == 0) {
    // The numbers the host gets are the stored receipt's.
    EXPECT_EQ(+st.LastDocNum, after.Last.DocNumber);
    EXPECT_EQ(after.SalesByPayment[0] - before.SalesByPayment[0], 222);
  }
  // Nothing of ours is left open (a stored receipt may wait for paper).
  EXPECT_TRUE(after.Doc.Type == 0 || after.Doc.Stage == 8);

  // The register is usable for the next receipt.
  st = rel::NewStatus();
  EXPECT_EQ(XeloFiscalDocument(kNumber, rel::SaleXml(333).c_str(), &st, nullptr), 0);
  EXPECT_EQ(rel::Sales(reg->State()), rel::Sales(after) + 1);
}

using sim::TFault;
constexpr int kAttempts = 3;  // rel::ShortTimeouts().Attempts

// The fault on every attempt of the exchange.
TFault OnEveryAttempt(TFault f) {
  f.Times = kAttempts;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CloseRecovery,
    ::testing::Values(
        TCloseCase{"AnswerLostOnEveryAttempt",
                   [](sim::TSimulator& s) { s.InjectFault(OnEveryAttempt(TFault::Drop(sim::cmdCloseDoc))); },
                   true},
        TCloseCase{"AnswerCorruptOnEveryAttempt",
                   [](sim::TSimulator& s) { s.InjectFault(OnEveryAttempt(TFault::BadChecksum(sim::cmdCloseDoc))); },
                   true},
        TCloseCase{"AnswerLostOnce", [](sim::TSimulator& s) { s.InjectFault(TFault::Drop(sim::cmdCloseDoc)); }, true},
        TCloseCase{"PowerLostAfterTheClose",
                   [](sim::TSimulator& s) { s.InjectFault(TFault::PowerOff(300, sim::cmdCloseDoc, true)); }, true},
        TCloseCase{"PowerLostBeforeTheClose",
                   [](sim::TSimulator& s) { s.InjectFault(TFault::PowerOff(300, sim::cmdCloseDoc, false)); }, false},
        TCloseCase{"OpenAnswerLostOnEveryAttempt",
                   [](sim::TSimulator& s) { s.InjectFault(OnEveryAttempt(TFault::Drop(sim::cmdOpenDoc))); },
                   false},
        TCloseCase{"CloseRefused",
                   [](sim::TSimulator& s) { s.InjectFault(TFault::Refuse(sim::cmdCloseDoc, 0x01, 12)); }, false},
        TCloseCase{"NotReadyWithoutStoring",
                   [](sim::TSimulator& s) { s.InjectFault(TFault::Refuse(sim::cmdCloseDoc, 0x09)); }, false}),
    [](const ::testing::TestParamInfo<TCloseCase>& info) { return std::string(info.param.Name); });

}  // namespace
