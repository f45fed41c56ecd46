// Reports, cash paid in and taken out, and the drawer, through the exports.
#include "tests/e2e/UnfiscalTestFixture.h"

namespace e2e {
namespace {

using sim::cmdCashInOut;
using sim::cmdCloseDoc;
using sim::cmdOpenDoc;
using sim::cmdOpenDrawer;
using sim::cmdOpenShift;
using sim::cmdPrintXreport;
using sim::cmdPrintZreport;
using sim::cmdVoidDoc;

class ReportCashTest : public TUnfTest {
 protected:
  int32_t Report(const std::string& type) { return Fiscal(Doc("Report", "<Report ReportType='" + type + "'/>")); }
  // Value is in hundredths and its sign picks the direction: -5000 takes out 50, 5000 pays in 50.
  int32_t Cash(int64_t value) {
    return Fiscal(Doc("CashInOut", "<Payment TypeIndex='0' Value='" + std::to_string(value) + "' Name='Нал'/>"));
  }
  // Counts over the dialogs gathered so far, so a test that calls it repeatedly compares running
  // totals, not the warnings of the last report.
  size_t Warnings() {
    size_t n = 0;
    for (const auto& d : Dialogs())
      if (d.Message.find("Есть чеки не отправленные в ОФД") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(ReportCashTest, XAndZReportsCarryTheCashier) {
  StartIdle();
  ASSERT_EQ(Report("X"), 0) << LastMessage();
  ASSERT_EQ(Sent(cmdPrintXreport).size(), 1u);
  EXPECT_EQ(Fields(Sent(cmdPrintXreport)[0]), (std::vector<std::string>{"Кассир Петрова"}));
  ASSERT_EQ(Report("Z"), 0) << LastMessage();
  ASSERT_EQ(Sent(cmdPrintZreport).size(), 1u);
  EXPECT_EQ(Fields(Sent(cmdPrintZreport)[0]), (std::vector<std::string>{"Кассир Петрова"}));
  EXPECT_FALSE(Sim().State().ShiftOpen);
}

TEST_F(ReportCashTest, ZReportShowsTheOfdWarningAgainAndXDoesNot) {
  StartIdle();
  // Two documents wait, the older for two days by the simulator's own clock. Without a waiting
  // queue there would be nothing to warn about.
  Sim().SetOfdQueue(2, Sim().Now() - 2 * 24 * 3600);
  ASSERT_EQ(Report("X"), 0) << LastMessage();
  EXPECT_EQ(Warnings(), 0u) << "nothing has armed the warning yet";
  ASSERT_EQ(Report("Z"), 0) << LastMessage();
  // The totals run 0, 1, 1, 2 over X, Z, X, Z. Only the steps to 1 and 2 are new warnings, and
  // both belong to a Z report.
  EXPECT_EQ(Warnings(), 1u);
  ASSERT_EQ(Report("X"), 0) << LastMessage();
  EXPECT_EQ(Warnings(), 1u) << "shown once until armed again";
  ASSERT_EQ(Report("Z"), 0) << LastMessage();
  EXPECT_EQ(Warnings(), 2u);
}

TEST_F(ReportCashTest, OpenShiftReportOnlyOpensTheShift) {
  // The shift has to start closed, otherwise the opening command would have nothing to do and the
  // state check below would prove nothing.
  StartIdle([](sim::TRegisterState& s) { s.ShiftOpen = false; });
  ASSERT_EQ(Report("OpenShiftReport"), 0) << LastMessage();
  EXPECT_EQ(Sent(cmdOpenShift).size(), 1u);
  EXPECT_TRUE(Sim().State().ShiftOpen);
  EXPECT_TRUE(Sent(cmdPrintXreport).empty());
  EXPECT_TRUE(Sent(cmdPrintZreport).empty());
}

TEST_F(ReportCashTest, OtherReportTypesAreNotSupported) {
  StartIdle();
  // Texts the table does not know read as Nothing; the answer names what
  // the host sent ("x" is not the X report).
  // An empty type is answered with the empty text, not with the name it reads as.
  for (const char* type : {"BriefByDate", "DetailByDate", "LastShift", "OFDStatus", "Nothing", "x", "zz", ""}) {
    // A non-fatal check, so that one wrong type does not hide the results of those after it. The
    // type is compared exactly as the host sent it, which is why the empty one leaves a trailing
    // space in the message.
    EXPECT_EQ(Report(type), 4) << type;
    EXPECT_EQ(LastMessage(), std::string("PrintReport ") + type);
  }
  EXPECT_TRUE(LogHas("PrintReport BriefByDate in TProto.PrintReport()")) << LogText();
  EXPECT_TRUE(Sent(cmdPrintXreport).empty());
  EXPECT_TRUE(Sent(cmdPrintZreport).empty());
}

TEST_F(ReportCashTest, CashOutAndInOpenTheirDocumentTypes) {
  // The rows build on one another, starting from 100000 in the drawer: minus 5000 is 95000, plus
  // 5000 is 100000, plus 12345 is 112345. Reordering them breaks the Cash column. Amount is the
  // text sent to the register: unsigned, without trailing zeros, as the direction is carried by
  // the document type.
  const struct {
    int64_t Value;
    const char* Type;
    const char* Amount;
    int64_t Cash;
  } cases[] = {{-5000, "5", "50", 95000}, {5000, "4", "50", 100000}, {12345, "4", "123.45", 112345}};
  StartIdle();
  for (const auto& c : cases) {
    // The register keeps running between the rows, so the journal is emptied to let the counts of
    // one below refer to the current operation.
    Sim().ClearJournal();
    ASSERT_EQ(Cash(c.Value), 0) << c.Value << ": " << LastMessage();
    ASSERT_EQ(Sent(cmdOpenDoc).size(), 1u);
    EXPECT_EQ(Fields(Sent(cmdOpenDoc)[0]), (std::vector<std::string>{c.Type, "1", "Кассир Петрова", "1"}));
    ASSERT_EQ(Sent(cmdCashInOut).size(), 1u);
    EXPECT_EQ(Fields(Sent(cmdCashInOut)[0]), (std::vector<std::string>{"", c.Amount}));
    EXPECT_EQ(Sent(cmdCloseDoc).size(), 1u);
    EXPECT_EQ(Sim().State().Cash, c.Cash) << c.Value;
  }
}

TEST_F(ReportCashTest, RefusedCashCommandVoidsTheDocument) {
  StartIdle();
  // The document is already open when the cash command is refused. Without the voiding it would
  // stay open and block what the host does next, so the test checks the command, the document
  // state and the untouched drawer.
  Sim().InjectFault(sim::TFault::Refuse(cmdCashInOut, 0x08));
  EXPECT_EQ(Cash(-5000), 200);
  EXPECT_TRUE(Sent(cmdCloseDoc).empty());
  EXPECT_EQ(Sent(cmdVoidDoc).size(), 1u);
  // The refused command is followed by VoidDoc alone.
  const std::vector<uint8_t> cmds = Commands();
  // Guards the index size() - 2, which would wrap around on a shorter list.
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[cmds.size() - 2], cmdCashInOut);
  EXPECT_EQ(cmds.back(), cmdVoidDoc);
  EXPECT_FALSE(DocumentOpen());
  EXPECT_EQ(Sim().State().Cash, 100000);
}

// The close of a cash document whose answer is lost: the drawer tells a
// document the register took (reported as done, so the host does not repeat
// it) from one it lost with its power (a failure).
TEST_F(ReportCashTest, LostCloseAnswerIsJudgedByTheDrawer) {
  // A Code of -1 stands for a failure whose exact number does not matter: the loop below compares
  // with 0 and otherwise accepts whatever is not 0.
  const struct {
    const char* Name;
    sim::TFault Fault;
    int32_t Code;
    int64_t Cash;
  } cases[] = {
      {"answer lost",
       [] {
         // Times has to be set on a finished fault object, hence the lambda called on the spot.
         // Ten drops instead of one make repeats of the close lose their answers too.
         sim::TFault f = sim::TFault::Drop(cmdCloseDoc);
         f.Times = 10;
         return f;
       }(),
       0, 105000},
      {"power lost before the close", sim::TFault::PowerOff(250, cmdCloseDoc, false), -1, 100000},
  };
  for (const auto& c : cases) {
    // Both cases start from a fresh register with 100000, so 105000 means the document was taken
    // and 100000 that it was lost.
    StartIdle();
    Sim().InjectFault(c.Fault);
    const int32_t code = Cash(5000);
    // The power-off case has to be up again before the state is read and the next case begins.
    WaitPoweredOn();
    Sim().ClearFaults();
    if (c.Code == 0)
      EXPECT_EQ(code, 0) << c.Name << ": " << LastMessage();
    else
      EXPECT_NE(code, 0) << c.Name;
    EXPECT_EQ(Sim().State().Cash, c.Cash) << c.Name;
    EXPECT_FALSE(DocumentOpen()) << c.Name;
    // Releases the instance number. A start with a number that is still registered would be
    // refused in the next round.
    Done();
  }
}

TEST_F(ReportCashTest, DrawerIgnoresItsNumber) {
  StartIdle();
  // Two different numbers must give the same request. The number shows up in the logged call and
  // not in what is sent.
  for (int drawer : {0, 3}) {
    Sim().ClearJournal();
    ASSERT_EQ(XeloOpenDrawer(Number, drawer), 0) << LastMessage();
    ASSERT_EQ(Sent(cmdOpenDrawer).size(), 1u);
    EXPECT_EQ(Fields(Sent(cmdOpenDrawer)[0]), (std::vector<std::string>{"150"}));
  }
  EXPECT_TRUE(Sim().State().DrawerOpen);
  EXPECT_TRUE(LogHas("call Xelo.OpenDrawer 3"));
}

}  // namespace
}  // namespace e2e
