// Marked goods inside a receipt: the code is checked, accepted and handed
// to the receipt before its item; the order around the requisites depends on
// the model.
#include "common/uXml.h"
#include "tests/e2e/ReceiptTestFixture.h"

namespace e2e {
namespace {

using sim::cmdMarking;

// The 0x1D separator is added as its own character. Written inside the literal, the hex escape
// would run on into the digits of 91EE10.
const std::string kCode = std::string("010460700000000721ABCDEFGHIJKLM") + '\x1d' + "91EE10";

TItemXml MarkedItem() {
  TItemXml it;
  it.Name = "Обувь";
  // Base64 carries the code because XML 1.0 has no way to hold the byte 0x1D. The tests compare
  // the decoded bytes with what reaches the register.
  it.Inner = "<MarkingData Value='" + xml::Base64Encode(kCode) +
             "' EstimatedStatus='1'/><RawTLVAttributes><TLVSTR Id='1226' Value='7701234560'/></RawTLVAttributes>";
  return it;
}

// Command codes with the marking sub-request appended (0x79 sub 1 -> 7901).
std::vector<int> Steps(const std::vector<sim::TJournalEntry>& journal) {
  // The sub-request is read as a decimal number, so the text 15 becomes 0x790F, not 0x7915.
  std::vector<int> out;
  for (const auto& e : journal) out.push_back(e.Command == cmdMarking ? 0x7900 + std::stoi(e.Field(1)) : e.Command);
  return out;
}

class ReceiptMarkingTest : public TReceiptTest {};

TEST_F(ReceiptMarkingTest, VikiPrintSendsTheCodeBeforeTheRequisites) {
  StartIdle();
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(MarkedItem()), PayXml(0, 5000))), 0) << LastMessage();
  EXPECT_EQ(Steps(Sim().Journal()),
            (std::vector<int>{0x00, 0x78, 0x7903, 0x30, 0x7901, 0x7902, 0x790F, 0x24, 0x42, 0x44, 0x47, 0x31}));
  // Entry 0 is sub-request 3, sent before the document opens, so entries 1 to 3 are sub-requests
  // 1, 2 and 15.
  const auto marking = Sent(cmdMarking);
  EXPECT_EQ(marking[1].Field(2), kCode);
  EXPECT_EQ(marking[1].Field(4), "1") << "planned status";
  EXPECT_EQ(marking[2].Field(2), "1") << "accepted";
  EXPECT_EQ(marking[3].Field(5), "15") << "the check result goes with the code";
  const sim::TRegisterState s = Sim().State();
  EXPECT_EQ(s.Last.Total, 5000);
  EXPECT_TRUE(s.AcceptedCodes.empty());
}

TEST_F(ReceiptMarkingTest, PiritSendsTheRequisitesFirst) {
  // Model and firmware change together. Compared with the Viki Print sequence, 0x24 moves ahead of
  // 0x7901, 0x7902 and 0x790F, while 0x7903 stays in front of 0x30.
  StartIdle([](sim::TRegisterState& s) {
    s.ModelCode = 8;
    s.WorkFirmwareId = "565.1.31";
  });
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(MarkedItem()), PayXml(0, 5000))), 0) << LastMessage();
  EXPECT_EQ(Steps(Sim().Journal()),
            (std::vector<int>{0x00, 0x78, 0x7903, 0x30, 0x24, 0x7901, 0x7902, 0x790F, 0x42, 0x44, 0x47, 0x31}));
}

TEST_F(ReceiptMarkingTest, FailedCheckStillHandsTheCodeOverWithResultZero) {
  StartIdle();
  // No answer to the clearing and to the check (every attempt of each).
  sim::TFault drop = sim::TFault::Drop(cmdMarking);
  // The dropped answers are counted per attempt. With three attempts, six drops use up
  // sub-requests 3 and 1, and sub-request 2 is the first to be answered again.
  drop.Times = 2 * LinkTimeouts.Attempts;
  Sim().InjectFault(drop);
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(MarkedItem()), PayXml(0, 5000))), 0) << LastMessage();
  const auto marking = Sent(cmdMarking);
  // Repeats make the number of entries vary, so the last two are counted from the end. With fewer
  // than two entries the unsigned size() - 2 would wrap around.
  ASSERT_GE(marking.size(), 2u);
  EXPECT_EQ(marking[marking.size() - 2].Field(1), "2");
  EXPECT_EQ(marking.back().Field(1), "15");
  EXPECT_EQ(marking.back().Field(5), "0");
}

TEST_F(ReceiptMarkingTest, NoMarkingCommandsOnFfd105) {
  // Version 2 is FFD 1.05. The item still carries its code, and the receipt must succeed without
  // it.
  StartIdle([](sim::TRegisterState& s) { s.FfdVersion = 2; });
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(MarkedItem()), PayXml(0, 5000))), 0) << LastMessage();
  EXPECT_TRUE(Sent(cmdMarking).empty());
}

}  // namespace
}  // namespace e2e
