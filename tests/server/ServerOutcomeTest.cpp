// Whether a task printed, as the outcome rules decide it from what is known:
// every row one case, no server, no register.
#include <gtest/gtest.h>

#include "srvDocument.h"
#include "srvOutcome.h"
#include "srvTaskStore.h"

namespace srv {
namespace {

// Builds the register's state as a row needs it. An empty optional means the value was not asked,
// which is different from 0. Rows about shifts pass {} for the cash to reach the later arguments:
// Mark(4, "0001", {}, 1, 6) is document 4, cash unknown, shift open, shift number 6.
TRegisterMark Mark(std::optional<int64_t> doc, std::string serial = "0001", std::optional<int64_t> cash = {},
                   std::optional<int> shiftState = {}, std::optional<int64_t> shift = {}) {
  TRegisterMark m;
  m.DocNumber = doc;
  m.Serial = serial;
  m.Cash = cash;
  m.ShiftState = shiftState;
  m.ShiftNumber = shift;
  return m;
}

// One question to Judge: given the plan and the register's state before and after, did the
// document print?
struct TJudgeRow {
  const char* Name;
  TDocPlan Plan;
  TRegisterMark Before, After;
  TVerdict Expect;
};

// Cash amounts are signed and in hundredths: 5000 puts 50.00 in, -5000 takes it out. The other
// plans need no amount, as cash does not decide them.
const TDocPlan kReceipt{TDocClass::Receipt}, kCashIn{TDocClass::CashInOut, 5000}, kCashOut{TDocClass::CashInOut, -5000},
    kX{TDocClass::XReport}, kZ{TDocClass::ZReport}, kOpen{TDocClass::OpenShift}, kOther{TDocClass::OtherFiscal},
    kNonFiscal{TDocClass::NonFiscal};

// The serial comes before any number: a different one gives OtherRegister even if the document
// number rose, while an empty recorded serial is no difference. Then each class has its own
// evidence. Cash rows keep document number 4, so the cash alone decides: 100000 to 105000 is the
// planned 5000, 103000 is neither that nor unchanged and cannot be judged. A Z report needs the
// shift closed and its number raised, 6 to 7; a drop to 2 is not printed.
const TJudgeRow kJudgeRows[] = {
    {"ReceiptMovedForward", kReceipt, Mark(4), Mark(5), TVerdict::Printed},
    {"ReceiptMovedTwo", kReceipt, Mark(4), Mark(6), TVerdict::Printed},
    {"ReceiptEqual", kReceipt, Mark(4), Mark(4), TVerdict::NotPrinted},
    {"ReceiptWentDown", kReceipt, Mark(4), Mark(0), TVerdict::NotPrinted},
    {"ReceiptOtherSerial", kReceipt, Mark(4, "0001"), Mark(5, "0002"), TVerdict::OtherRegister},
    {"ReceiptOtherSerialNumberDown", kReceipt, Mark(4, "0001"), Mark(0, "0002"), TVerdict::OtherRegister},
    {"ReceiptSerialNotRecorded", kReceipt, Mark(4, ""), Mark(5, "0002"), TVerdict::Printed},
    {"ReceiptNumberNotAsked", kReceipt, Mark(std::nullopt), Mark(5), TVerdict::CannotJudge},
    // The shift the preparation opened took one number: only a second one is the receipt.
    {"ReceiptShiftOpenedOnly", kReceipt, Mark(4, "0001", {}, 0), Mark(5, "0001", {}, 1), TVerdict::NotPrinted},
    {"ReceiptShiftOpenedAndPrinted", kReceipt, Mark(4, "0001", {}, 0), Mark(6, "0001", {}, 1), TVerdict::Printed},
    {"ReceiptShiftWasOpen", kReceipt, Mark(4, "0001", {}, 1), Mark(5, "0001", {}, 1), TVerdict::Printed},
    {"CashInByItsAmount", kCashIn, Mark(4, "0001", 100000), Mark(4, "0001", 105000), TVerdict::Printed},
    {"CashInNotMoved", kCashIn, Mark(4, "0001", 100000), Mark(4, "0001", 100000), TVerdict::NotPrinted},
    {"CashInOtherAmount", kCashIn, Mark(4, "0001", 100000), Mark(4, "0001", 103000), TVerdict::CannotJudge},
    {"CashInWrongWay", kCashIn, Mark(4, "0001", 100000), Mark(4, "0001", 95000), TVerdict::CannotJudge},
    {"CashOutByItsAmount", kCashOut, Mark(4, "0001", 100000), Mark(4, "0001", 95000), TVerdict::Printed},
    {"CashOutNotMoved", kCashOut, Mark(4, "0001", 100000), Mark(4, "0001", 100000), TVerdict::NotPrinted},
    {"CashNotAsked", kCashIn, Mark(4), Mark(4), TVerdict::CannotJudge},
    {"CashOtherSerial", kCashIn, Mark(4, "0001", 100000), Mark(4, "0002", 105000), TVerdict::OtherRegister},
    {"XReportNothingToJudge", kX, Mark(4), Mark(4), TVerdict::CannotJudge},
    {"XReportOtherSerial", kX, Mark(4, "0001"), Mark(4, "0002"), TVerdict::OtherRegister},
    {"ZReportShiftClosed", kZ, Mark(4, "0001", {}, 1, 6), Mark(5, "0001", {}, 0, 7), TVerdict::Printed},
    {"ZReportShiftStillOpen", kZ, Mark(4, "0001", {}, 1, 6), Mark(4, "0001", {}, 1, 6), TVerdict::NotPrinted},
    {"ZReportShiftWentDown", kZ, Mark(4, "0001", {}, 1, 6), Mark(4, "0001", {}, 0, 2), TVerdict::NotPrinted},
    {"ZReportNotAsked", kZ, Mark(4), Mark(4), TVerdict::CannotJudge},
    {"OpenShiftOpened", kOpen, Mark(4, "0001", {}, 0, 6), Mark(5, "0001", {}, 1, 6), TVerdict::Printed},
    {"OpenShiftStillClosed", kOpen, Mark(4, "0001", {}, 0, 6), Mark(4, "0001", {}, 0, 6), TVerdict::NotPrinted},
    {"OtherFiscal", kOther, Mark(4), Mark(5), TVerdict::CannotJudge},
    {"NonFiscal", kNonFiscal, Mark(4), Mark(5), TVerdict::CannotJudge},
};

// gtest finds this by argument lookup and shows the row's name on failure; without it the struct
// would be printed as raw bytes.
void PrintTo(const TJudgeRow& r, std::ostream* os) { *os << r.Name; }

class OutcomeJudge : public ::testing::TestWithParam<TJudgeRow> {};

TEST_P(OutcomeJudge, Verdict) {
  const TJudgeRow& r = GetParam();
  // Compared as ints so that a failure shows plain numbers.
  EXPECT_EQ(static_cast<int>(Judge(r.Plan, r.Before, r.After)), static_cast<int>(r.Expect));
}

// The row's name becomes part of the test's name, so it must be unique in its table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, OutcomeJudge, ::testing::ValuesIn(kJudgeRows),
                         [](const auto& row) { return std::string(row.param.Name); });

// What a task found running after a crash becomes.
struct TSettleRow {
  const char* Name;
  TDocPlan Plan;
  TRegisterMark Before;
  std::optional<TRegisterMark> After;  // empty: the register cannot be asked
  // kRunning means that the evidence did not settle the task.
  TTaskState State;
  // Unresolved goes with kRunning. NeedsPerson is the narrower flag: it is false when the register
  // merely cannot be asked, and true when it was asked and its answer still does not decide, as
  // with another serial or a different amount.
  bool Unresolved, NeedsPerson;
  // 0 for done, kNoAnswerCode for failed, and empty while the task stays unresolved.
  std::optional<int> Code;
  // Expected where the task is done and the document number moved; the stored cash-in has none,
  // its number being 4 both before and after.
  std::optional<int64_t> DocNumber;
  // A part of the message, so the wording around it may change without breaking the row.
  const char* InMessage;
};

// The same evidence as for Judge, now turned into a state, a code and a message. For CashInStored
// the cash goes from 100000 to 105000, and the difference of 5000 hundredths is worded as 50.00.
// NotAsked and NonFiscal both lack a mark after the task but end differently: the receipt stays
// running, as the register could still tell, while the non-fiscal task fails at once with its
// outcome unknown.
const TSettleRow kSettleRows[] = {
    {"MovedForward", kReceipt, Mark(4), Mark(5), kDone, false, false, 0, 5, "moved from 4 to 5"},
    {"Equal", kReceipt, Mark(4), Mark(4), kFailed, false, false, kNoAnswerCode, {}, "not printed"},
    {"WentDown", kReceipt, Mark(4), Mark(0), kFailed, false, false, kNoAnswerCode, {}, "went down from 4 to 0"},
    {"OtherSerial", kReceipt, Mark(4, "0001"), Mark(5, "0002"), kRunning, true, true, {}, {}, "another register"},
    {"NotAsked", kReceipt, Mark(4), std::nullopt, kRunning, true, false, {}, {}, "cannot be asked"},
    {"CashInStored",
     kCashIn,
     Mark(4, "0001", 100000),
     Mark(4, "0001", 105000),
     kDone,
     false,
     false,
     0,
     {},
     "cash moved by 50.00"},
    {"CashInNotStored",
     kCashIn,
     Mark(4, "0001", 100000),
     Mark(4, "0001", 100000),
     kFailed,
     false,
     false,
     kNoAnswerCode,
     {},
     "not printed"},
    {"CashInOtherAmount",
     kCashIn,
     Mark(4, "0001", 100000),
     Mark(4, "0001", 101000),
     kRunning,
     true,
     true,
     {},
     {},
     "settle the task by hand"},
    {"XReport", kX, Mark(4), Mark(4), kRunning, true, true, {}, {}, "X report"},
    {"ZReportStored", kZ, Mark(4, "0001", {}, 1, 6), Mark(5, "0001", {}, 0, 7), kDone, false, false, 0, 5,
     "shift moved from 6 to 7"},
    {"ZReportNotStored",
     kZ,
     Mark(4, "0001", {}, 1, 6),
     Mark(4, "0001", {}, 1, 6),
     kFailed,
     false,
     false,
     kNoAnswerCode,
     {},
     "not printed"},
    {"NonFiscal",
     kNonFiscal,
     Mark(std::nullopt),
     std::nullopt,
     kFailed,
     false,
     false,
     kNoAnswerCode,
     {},
     "outcome unknown"},
};

void PrintTo(const TSettleRow& r, std::ostream* os) { *os << r.Name; }

class OutcomeSettle : public ::testing::TestWithParam<TSettleRow> {};

TEST_P(OutcomeSettle, LeftRunning) {
  const TSettleRow& r = GetParam();
  // The message is not compared as a whole but printed with the failures, as it gives the reason
  // for the decision.
  const TOutcome o = SettleLeftRunning(r.Plan, r.Before, r.After);
  EXPECT_EQ(o.State, r.State) << o.Message;
  EXPECT_EQ(o.Unresolved, r.Unresolved);
  EXPECT_EQ(o.NeedsPerson, r.NeedsPerson);
  EXPECT_EQ(o.Code, r.Code);
  EXPECT_EQ(o.DocNumber, r.DocNumber);
  EXPECT_NE(o.Message.find(r.InMessage), std::string::npos) << o.Message;
  // A final state is never left without a code: a client reads it from the table.
  if (o.State != kRunning) {
    EXPECT_TRUE(o.Code.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, OutcomeSettle, ::testing::ValuesIn(kSettleRows),
                         [](const auto& row) { return std::string(row.param.Name); });

// What a task the driver reported as failed becomes (the register asked after it).
struct TFailedRow {
  const char* Name;
  TDocPlan Plan;
  // The driver's code for the failure. It goes into JudgeFailed and must come out unchanged,
  // whatever state is decided.
  int Code;
  TRegisterMark Before;
  std::optional<TRegisterMark> After;
  TTaskState State;
  bool Unresolved, NeedsPerson;
  // Set where the register shows the document as stored, although the driver reported a failure.
  std::optional<int64_t> DocNumber;
};

// The register's record outweighs the driver's report: in ReceiptStoredPaperOut the code is 200,
// yet the number went from 4 to 5, so the task is done as document 5. Where the record says
// nothing, the code decides: the two X report rows have equal marks, and 103 leaves the task for a
// person while 200 fails it. A cash change of 7 instead of 5000 fits neither outcome and needs a
// person too.
const TFailedRow kFailedRows[] = {
    {"ReceiptStoredPaperOut", kReceipt, 200, Mark(4), Mark(5), kDone, false, false, 5},
    {"ReceiptRefused", kReceipt, 200, Mark(4), Mark(4), kFailed, false, false, {}},
    {"ReceiptWentDown", kReceipt, 103, Mark(4), Mark(0), kFailed, false, false, {}},
    {"ReceiptOtherSerial", kReceipt, 103, Mark(4, "0001"), Mark(5, "0002"), kRunning, true, true, {}},
    {"ReceiptNotAsked", kReceipt, 103, Mark(4), std::nullopt, kRunning, true, false, {}},
    {"CashAnswerLostStored", kCashIn, 103, Mark(4, "0001", 0), Mark(4, "0001", 5000), kDone, false, false, {}},
    {"CashAnswerLostNotStored", kCashIn, 103, Mark(4, "0001", 0), Mark(4, "0001", 0), kFailed, false, false, {}},
    {"CashAnswerLostOtherAmount", kCashIn, 103, Mark(4, "0001", 0), Mark(4, "0001", 7), kRunning, true, true, {}},
    {"XReportAnswerLost", kX, 103, Mark(4), Mark(4), kRunning, true, true, {}},
    {"XReportRefused", kX, 200, Mark(4), Mark(4), kFailed, false, false, {}},
    {"ZReportAnswerLostStored", kZ, 103, Mark(4, "0001", {}, 1, 6), Mark(5, "0001", {}, 0, 7), kDone, false, false, 5},
    {"NonFiscalFailed", kNonFiscal, 103, Mark(std::nullopt), std::nullopt, kFailed, false, false, {}},
};

void PrintTo(const TFailedRow& r, std::ostream* os) { *os << r.Name; }

class OutcomeFailed : public ::testing::TestWithParam<TFailedRow> {};

TEST_P(OutcomeFailed, Judged) {
  const TFailedRow& r = GetParam();
  const TOutcome o = JudgeFailed(r.Plan, r.Code, "driver's text", r.Before, r.After);
  EXPECT_EQ(o.State, r.State) << o.Message;
  EXPECT_EQ(o.Unresolved, r.Unresolved);
  EXPECT_EQ(o.NeedsPerson, r.NeedsPerson);
  // Holds for done rows as well: a stored receipt keeps the code 200 beside its kDone.
  EXPECT_EQ(o.Code, r.Code);
  EXPECT_EQ(o.DocNumber, r.DocNumber);
}

INSTANTIATE_TEST_SUITE_P(Rows, OutcomeFailed, ::testing::ValuesIn(kFailedRows),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(OutcomePreCheck, FailedWithTheRegistersCodeAndNothingSent) {
  // Takes no marks: as the check failed before sending, there is nothing to ask the register
  // about.
  const TOutcome o = PreCheckFailed(200, "ошибка ККТ");
  EXPECT_EQ(o.State, kFailed);
  EXPECT_EQ(o.Code, 200);
  EXPECT_NE(o.Message.find("nothing was sent"), std::string::npos);
}

// An end that may reach the disk after the client heard it must come back
// the same when the power takes it: the register's record, as it stands
// after the task, settles the task found running to the same state and
// number. Every end that does not come back the same is synced first.
TEST(OutcomeRecordShows, EndsNotSyncedFirstAreSettledAlike) {
  // One end of a task, the register's record around it, and whether that record alone is enough to
  // reach the same end again.
  struct TRow {
    const char* Name;
    TDocPlan Plan;
    TTaskState State;  // the end the worker stores: its state, code and number
    // Goes into the stored outcome for RecordShowsOutcome; the settled code is not compared with
    // it.
    std::optional<int> Code;
    std::optional<int64_t> DocNumber;
    bool Unresolved;
    // Used only in rows where Shows is true; the others stop before settling.
    TRegisterMark Before, After;  // the register's record around the task
    // The answer wanted from RecordShowsOutcome. ReceiptDoneWithoutItsNumber is false although the
    // receipt printed: settling from 4 to 5 would give number 5, which the stored end lacks. With
    // the shift opened on the way, 4 to 6 leaves 6 for the receipt.
    bool Shows;
  } rows[] = {
      {"ReceiptDone", kReceipt, kDone, 0, 5, false, Mark(4, "0001", {}, 1), Mark(5, "0001", {}, 1), true},
      {"ReceiptDoneAfterTheShiftOpened", kReceipt, kDone, 0, 6, false, Mark(4, "0001", {}, 0), Mark(6, "0001", {}, 1),
       true},
      {"ReceiptDoneWithoutItsNumber", kReceipt, kDone, 0, std::nullopt, false, Mark(4), Mark(5), false},
      {"CashInDone", kCashIn, kDone, 0, std::nullopt, false, Mark(4, "0001", 100), Mark(5, "0001", 5100), true},
      {"CashOutDone", kCashOut, kDone, 0, std::nullopt, false, Mark(4, "0001", 9000), Mark(5, "0001", 4000), true},
      {"ZReportDone", kZ, kDone, 0, std::nullopt, false, Mark(4, "0001", {}, 1, 7), Mark(5, "0001", {}, 0, 8), true},
      {"ShiftOpeningDone", kOpen, kDone, 0, std::nullopt, false, Mark(4, "0001", {}, 0), Mark(5, "0001", {}, 1), true},
      // An X report leaves no trace to settle it by; nor does anything non-fiscal.
      {"XReportDone", kX, kDone, 0, std::nullopt, false, Mark(4), Mark(5), false},
      {"OtherFiscalDone", kOther, kDone, 0, std::nullopt, false, Mark(4), Mark(5), false},
      {"NonFiscalDone", kNonFiscal, kDone, 0, std::nullopt, false, TRegisterMark{}, TRegisterMark{}, false},
      // Failures and unresolved ends are always synced first.
      {"ReceiptFailed", kReceipt, kFailed, 103, std::nullopt, false, Mark(4), Mark(4), false},
      {"ShiftOpeningFailed", kOpen, kFailed, 200, std::nullopt, false, Mark(4, "0001", {}, 1), Mark(4, "0001", {}, 1),
       false},
      {"ReceiptUnresolved", kReceipt, kRunning, 103, std::nullopt, true, Mark(4), Mark(4), false},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TOutcome stored;
    stored.State = r.State;
    stored.Code = r.Code;
    stored.DocNumber = r.DocNumber;
    // One column sets both flags, as these rows do not tell the two apart.
    stored.Unresolved = stored.NeedsPerson = r.Unresolved;
    EXPECT_EQ(RecordShowsOutcome(r.Plan, stored), r.Shows);
    // A false answer promises nothing about settling, so there is nothing further to compare.
    if (!r.Shows) continue;
    // Plays the crash: the task is judged again from the marks alone, without the stored end.
    const TOutcome settled = SettleLeftRunning(r.Plan, r.Before, r.After);
    EXPECT_EQ(settled.State, stored.State) << settled.Message;
    EXPECT_FALSE(settled.Unresolved) << settled.Message;
    // Cash, Z report and shift opening ends are stored without a number, while settling may find
    // one, as ZReportStored above does with 5. Only a number the client could have been told has
    // to come back the same.
    if (stored.DocNumber) {
      EXPECT_EQ(settled.DocNumber, stored.DocNumber);
    }
  }
}

// The document's class, as the rules need it, from the task.
TEST(OutcomePlan, ClassOfEachDocument) {
  struct TRow {
    // The kind goes before the document: the same Receipt text is a receipt in a fiscal task and
    // NonFiscal in an unfiscal one.
    TTaskKind Kind;
    // Empty for the drawer, which PlanOf must accept.
    const char* Document;
    TDocClass Class;
    // Signed hundredths, taken from the Payment value for cash documents and 0 for the others.
    // "12.5" is not a whole number, so that document is classed OtherFiscal with amount 0, a class
    // whose outcome Judge cannot tell, rather than compared with a wrong sum.
    int64_t Amount;
  } rows[] = {
      {TTaskKind::Fiscal, "<FiscalDocument DocType=\"Receipt\"/>", TDocClass::Receipt, 0},
      {TTaskKind::Fiscal, "<FiscalDocument DocType=\"CorrectionReceipt2\"/>", TDocClass::Receipt, 0},
      {TTaskKind::Fiscal, "<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"-1234567\"/></FiscalDocument>",
       TDocClass::CashInOut, -1234567},
      {TTaskKind::Fiscal, "<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"12.5\"/></FiscalDocument>",
       TDocClass::OtherFiscal, 0},
      {TTaskKind::Fiscal, "<FiscalDocument DocType=\"Report\"><Report ReportType=\"X\"/></FiscalDocument>",
       TDocClass::XReport, 0},
      {TTaskKind::Fiscal, "<FiscalDocument DocType=\"Report\"><Report ReportType=\"Z\"/></FiscalDocument>",
       TDocClass::ZReport, 0},
      {TTaskKind::Fiscal,
       "<FiscalDocument DocType=\"Report\"><Report ReportType=\"OpenShiftReport\"/></FiscalDocument>",
       TDocClass::OpenShift, 0},
      {TTaskKind::Fiscal, "<FiscalDocument DocType=\"CheckMarking\"/>", TDocClass::NonFiscal, 0},
      {TTaskKind::Fiscal, "<FiscalDocument DocType=\"Report\"><Report ReportType=\"BriefByDate\"/></FiscalDocument>",
       TDocClass::OtherFiscal, 0},
      {TTaskKind::Unfiscal, "<FiscalDocument DocType=\"Receipt\"/>", TDocClass::NonFiscal, 0},
      {TTaskKind::Drawer, "", TDocClass::NonFiscal, 0},
  };
  for (const auto& r : rows) {
    // These classes choose the evidence used in the tables above, so a document put in the wrong
    // class would be judged by the wrong numbers.
    const TDocPlan p = PlanOf(r.Kind, r.Document);
    EXPECT_EQ(static_cast<int>(p.Class), static_cast<int>(r.Class)) << r.Document;
    EXPECT_EQ(p.CashAmount, r.Amount) << r.Document;
  }
}

}  // namespace
}  // namespace srv
