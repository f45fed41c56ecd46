// Warnings about documents not yet sent to the OFD, seen by the host through
// its dialog callback.
#include "E2eFixture.h"
#include "ReceiptTestFixture.h"

using e2e::TE2eTest;

namespace {
constexpr const char* kCaption = "Состояние связи с ОФД";
time_t DaysAgo(int days) { return time(nullptr) - days * 86400; }
}  // namespace

class OfdE2e : public TE2eTest {
 protected:
  size_t QueueQueries() { return Sim().Requests(sim::cmdGetFNinfo).size(); }
};

TEST_F(OfdE2e, StartedWarnsOnceAndAgainAfterTheQueueEmpties) {
  ASSERT_EQ(Init(), 0);
  Sim().SetOfdQueue(3, DaysAgo(2));
  XeloStarted(Number);
  auto dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Caption, kCaption);
  EXPECT_EQ(dialogs[0].Message.rfind("Есть чеки не отправленные в ОФД  (3 чек за 2 сут. ", 0), 0u)
      << dialogs[0].Message;
  EXPECT_EQ(dialogs[0].Kind, 0);
  EXPECT_EQ(dialogs[0].Buttons, 4);
  EXPECT_EQ(dialogs[0].ShowHere, 1);
  EXPECT_EQ(dialogs[0].Param, -1);
  EXPECT_EQ(dialogs[0].Number, Number);

  // A document's check does not force the warning: it stays quiet now.
  ASSERT_NE(Proto(), nullptr);
  TXeloresult r;
  EXPECT_TRUE(Proto()->CheckOFDQueue(false, false, r));
  EXPECT_EQ(Dialogs().size(), 1u);

  // An empty queue arms it again.
  Sim().SetOfdQueue(0, 0);
  EXPECT_TRUE(Proto()->CheckOFDQueue(false, false, r));
  EXPECT_EQ(Dialogs().size(), 1u);
  Sim().SetOfdQueue(2, DaysAgo(1));
  EXPECT_TRUE(Proto()->CheckOFDQueue(false, false, r));
  dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].ShowHere, 0);
  EXPECT_EQ(dialogs[1].Message.rfind("Есть чеки не отправленные в ОФД  (2 чек за 1 сут. ", 0), 0u);
}

TEST_F(OfdE2e, ErrorDialogRepeatsWhileTheCashierRetries) {
  ASSERT_EQ(Init(), 0);
  Sim().SetOfdQueue(7, DaysAgo(11));
  Sim().ClearJournal();
  int errors = 0;
  OnDialog = [&](const e2e::TDialogSeen& d) {
    if (d.Kind == 1 && ++errors == 3) Sim().SetOfdQueue(7, DaysAgo(2));  // the register caught up
    return 4;                                                            // Retry: wait for the register
  };
  XeloStarted(Number);
  const auto dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dialogs[i].Kind, 1);
    EXPECT_EQ(dialogs[i].Buttons, 0x30);  // Abort, Retry
    EXPECT_EQ(dialogs[i].Caption, kCaption);
    EXPECT_EQ(dialogs[i].Message.rfind("Слишком долго не отправлены чеки в ОФД (7 чек за 11 сут. ", 0), 0u)
        << dialogs[i].Message;
  }
  // Then, with the queue back within the error limit, the forced warning.
  EXPECT_EQ(dialogs[3].Kind, 0);
  EXPECT_EQ(QueueQueries(), 4u);
}

TEST_F(OfdE2e, LimitsComeFromTheDriverParameters) {
  Params["OFDunSendErr"] = "0";
  Params["OFDunSendWrn"] = "0";
  ASSERT_EQ(Init(), 0);
  Sim().SetOfdQueue(7, DaysAgo(400));
  XeloStarted(Number);
  EXPECT_TRUE(Dialogs().empty());
  Done();
  Params["OFDunSendErr"] = "24";
  Params["OFDunSendWrn"] = "72";
  ASSERT_EQ(Init(), 0);
  Sim().SetOfdQueue(1, DaysAgo(1));  // over 24 h: error, never a warning below 72 h
  OnDialog = [&](const e2e::TDialogSeen&) {
    Sim().SetOfdQueue(0, 0);
    return 4;
  };
  XeloStarted(Number);
  const auto dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Kind, 1);
}

TEST_F(OfdE2e, WithoutAHostCallbackTheErrorEndsTheCheck) {
  WithCallback = false;
  ASSERT_EQ(Init(), 0);
  Sim().SetOfdQueue(7, DaysAgo(11));
  Sim().ClearJournal();
  XeloStarted(Number);  // returns instead of waiting for ever
  XeloLogicError e{};
  XeloGetLastLogicError(Number, &e);
  EXPECT_EQ(e.Code, 0);
  EXPECT_EQ(QueueQueries(), 1u);
  ASSERT_NE(Proto(), nullptr);
  TXeloresult r;
  EXPECT_FALSE(Proto()->CheckOFDQueue(false, false, r));
  EXPECT_EQ(r.Code, 200);
  EXPECT_EQ(r.Message.rfind("Слишком долго не отправлены чеки в ОФД (7 чек за 11 сут. ", 0), 0u) << r.Message;
}

TEST_F(OfdE2e, QueueInTheStatusRecord) {
  ASSERT_EQ(Init(), 0);
  XeloStatus st = NewStatus();
  st.OFDoldestUnSent.Days = 1234;
  ASSERT_EQ(XeloGetStatus(Number, &st, 0x4000), 0);
  EXPECT_EQ(+st.OFDunSentCount, 0);
  // An empty queue leaves the oldest date to its default, the current date.
  EXPECT_EQ(+st.OFDoldestUnSent.Days, TfpDateTime::Now().Days());
  EXPECT_TRUE(LogHas("Status.OFDoldestUnSent set default value"));
}

// A host that releases the instance from inside a dialog of a call on it:
// the call still ends normally on its live instance, which goes once the call
// has returned (XeloDone does not wait for the call it is made from).
TEST_F(OfdE2e, DoneFromInsideADialogTakesEffectWhenTheCallEnds) {
  ASSERT_EQ(Init(), 0);
  Sim().SetOfdQueue(3, DaysAgo(2));
  OnDialog = [&](const e2e::TDialogSeen&) {
    XeloDone(Number);
    XeloStatus st = NewStatus();
    // Already gone for every later call.
    EXPECT_EQ(XeloGetStatus(Number, &st, 0), 5);
    return 1;
  };
  XeloStarted(Number);
  EXPECT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(InstanceRegistry().Find(Number), nullptr);
  EXPECT_TRUE(LogHas("XeloDone() Stop driver"));
}

// The error dialog during a receipt: the cashier's Abort (or any answer but
// Retry) gives the receipt up at once with the dialog's text; Retry asks the
// register again and prints once the queue is young enough.
class OfdReceiptE2e : public e2e::TReceiptTest {};

TEST_F(OfdReceiptE2e, TheCashierDecidesAtTheErrorDialog) {
  const struct {
    int answer;  // to every error dialog
    int32_t code;
    size_t dialogs;
    int receipts;
  } cases[] = {
      {3, 200, 1, 0},  // Abort
      {1, 200, 1, 0},  // Ok: not a retry either
      {0, 200, 1, 0},  // the host closed the dialog without an answer
      {4, 0, 2, 1},    // Retry; the register catches up meanwhile
  };
  StartIdle();
  for (const auto& c : cases) {
    Sim().SetOfdQueue(7, DaysAgo(11));
    ClearDialogs();
    Sim().ClearJournal();
    const int before = Sim().State().ReceiptsInShift;
    OnDialog = [&](const e2e::TDialogSeen& d) {
      // After the second dialog the register has caught up (a check that
      // ignored the answer would otherwise ask for ever).
      if (d.Kind == 1 && Dialogs().size() == 2) Sim().SetOfdQueue(7, DaysAgo(2));
      return c.answer;
    };
    const int32_t code = Fiscal(e2e::DocXml("Receipt", e2e::ItemXml({}), e2e::PayXml(0, 5000)));
    EXPECT_EQ(code, c.code) << c.answer;
    ASSERT_EQ(Dialogs().size(), c.dialogs) << c.answer;
    for (const auto& d : Dialogs()) {
      EXPECT_EQ(d.Kind, 1);
      EXPECT_EQ(d.Buttons, 0x30);
    }
    EXPECT_EQ(Sim().State().ReceiptsInShift - before, c.receipts) << c.answer;
    EXPECT_FALSE(DocumentOpen());
    if (c.code != 0) {
      EXPECT_EQ(LastMessage().rfind("Слишком долго не отправлены чеки в ОФД (7 чек за 11 сут. ", 0), 0u)
          << LastMessage();
      EXPECT_TRUE(Sent(sim::cmdOpenDoc).empty()) << c.answer;
    }
  }
}
