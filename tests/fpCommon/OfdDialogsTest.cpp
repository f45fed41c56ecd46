/*
 * Checks the text form of a duration and the dialog logic of RunOfdQueueCheck for documents still
 * waiting to be sent. The fixture puts hooks in place of the query, the dialog, the wait and the
 * clock, so a test scripts the answers, runs a check and reads what was recorded. The armed_ flag
 * and the result live on between checks of one test, and armed_ decides whether an unforced
 * warning may show. Error dialogs need no arming: they repeat with a new query while the reply is
 * a retry, and any other reply ends the check with code 200.
 */
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <vector>

#include "common/uCallbacks.h"
#include "common/uClock.h"
#include "fpCommon/result/ufpResult_.h"
#include "fpCommon/texts/ufpOFDdialogs.h"

TEST(OfdDialogs, FormatDuration) {
  struct TCase {
    int64_t s;
    const char* text;
  };
  // The day part appears only from 86400 seconds on, and the clock part is then the remainder:
  // 86400 + 3600 + 60 + 1 gives one day and 01:01:01.
  const TCase cases[] = {
      {0, "00:00:00"},
      {3600 + 120 + 5, "01:02:05"},
      {86399, "23:59:59"},
      {86400, "1 сут. 00:00:00"},
      {86400 + 3600 + 60 + 1, "1 сут. 01:01:01"},
      {11 * 86400 + 5, "11 сут. 00:00:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.s), c.text) << c.s;
}

namespace {

// A fixed clock at noon and a scripted queue; records dialogs and waits.
class OfdCheck : public ::testing::Test {
 protected:
  // One scripted outcome of a query; count and ageDays matter only when ok is true.
  struct TAnswer {
    bool ok;
    int64_t count;
    int ageDays;  // the oldest document's date, this many days before today
  };
  struct TDialog {
    std::string caption, message;
    uint8_t kind;
    uint16_t buttons;
    bool showHere;
  };

  void SetUp() override {
    TLocalTime noon;
    noon.Year = 2024;
    noon.Month = 6;
    noon.Day = 15;
    noon.Hour = 12;
    now_ = FromLocalTime(noon);
    SetClockOverride([this] { return now_; });
    hooks_.Query = [this](TXeloresult& r, int64_t& count, TfpDateTime& oldest) {
      ++queries_;
      // The last answer is never removed, so a script of one entry serves any number of queries.
      // An empty script makes at(0) throw.
      const TAnswer a = answers_.size() > 1 ? answers_.front() : answers_.at(0);
      if (answers_.size() > 1) answers_.pop_front();
      if (!a.ok) {
        r.SetResult(103, "No ACK for ENQ");
        return false;
      }
      count = a.count;
      // Only the date is passed on, so against a clock at noon the age is ageDays times 24 plus 12
      // hours: 2 gives 60 hours and 0 gives 12.
      const TLocalTime d = ToLocalTime(now_ - std::chrono::hours(24 * a.ageDays));
      oldest = TfpDateTime{d.Year, d.Month, d.Day};
      return true;
    };
    hooks_.ShowDialog = [this](const std::string& c, const std::string& m, uint8_t k, uint16_t b, bool h) {
      dialogs_.push_back({c, m, k, b, h});
      return reply_;
    };
    hooks_.Wait = [this](int ms) { waits_.push_back(ms); };
  }
  // The override holds a pointer to this fixture, so it has to go before the fixture does; a later
  // clock reading would otherwise use a dead object.
  void TearDown() override { SetClockOverride({}); }

  bool Check(bool force, bool showHere = false) { return RunOfdQueueCheck(hooks_, armed_, force, showHere, result_); }

  TClockPoint now_;
  TOfdCheckHooks hooks_;
  std::deque<TAnswer> answers_;
  std::vector<TDialog> dialogs_;
  std::vector<int> waits_;
  int32_t reply_ = drOk;  // the cashier's answer to every dialog
  int queries_ = 0;
  bool armed_ = false;
  TXeloresult result_;
};

}  // namespace

TEST_F(OfdCheck, WarningShowsOnceUntilTheQueueEmpties) {
  answers_ = {{true, 3, 2}};
  EXPECT_TRUE(Check(true, true));
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].caption, "Состояние связи с ОФД");
  // Two days and twelve hours: the oldest date counts from its midnight.
  EXPECT_EQ(dialogs_[0].message, "Есть чеки не отправленные в ОФД  (3 чек за 2 сут. 12:00:00)");
  EXPECT_EQ(dialogs_[0].kind, 0);
  EXPECT_EQ(dialogs_[0].buttons, 4);
  EXPECT_TRUE(dialogs_[0].showHere);
  // Showing the warning leaves it disarmed, which is why the next unforced check of the same queue
  // stays silent.
  EXPECT_FALSE(armed_);

  EXPECT_TRUE(Check(false));
  EXPECT_EQ(dialogs_.size(), 1u);

  // An empty queue arms the warning again, so the old queue that follows shows a second dialog
  // without force.
  answers_ = {{true, 0, 0}};
  EXPECT_TRUE(Check(false));
  EXPECT_TRUE(armed_);
  answers_ = {{true, 3, 2}};
  EXPECT_TRUE(Check(false));
  EXPECT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(result_.Code, 0);
}

TEST_F(OfdCheck, FirstWarningNeedsArming) {
  answers_ = {{true, 3, 2}};
  // A queue of 60 hours is over the warning limit, but nothing has armed the warning and the check
  // is not forced. It still succeeds.
  EXPECT_TRUE(Check(false));
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(OfdCheck, YoungQueueRearmsTheWarning) {
  answers_ = {{true, 1, 0}};  // twelve hours old, within a 24-hour limit
  hooks_.WarningHours = 24;
  EXPECT_TRUE(Check(false));
  // A queue below its limit arms the warning just as an empty one does.
  EXPECT_TRUE(armed_);
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(OfdCheck, LimitsOfZeroSwitchDialogsOff) {
  hooks_.WarningHours = 0;
  hooks_.ErrorHours = 0;
  // Zero means off, not a limit of zero hours: even a forced check of a queue 400 days old shows
  // nothing, though the query still runs once.
  answers_ = {{true, 5, 400}};
  EXPECT_TRUE(Check(true));
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(queries_, 1);
}

// Limits too large to count in seconds mean no limit; multiplied out
// naively, 5124095576030432 hours wraps round to 3584 seconds.
TEST_F(OfdCheck, HugeLimitsSaturateInsteadOfWrapping) {
  const int64_t wrapsToAnHour = 5124095576030432;
  // A limit wrapped to 3584 seconds would lie far below the 60 hours of this queue and raise a
  // dialog. The maximum covers the other sign, as multiplied by 3600 it would wrap to -3600.
  for (const int64_t hours : {wrapsToAnHour, std::numeric_limits<int64_t>::max()}) {
    hooks_.ErrorHours = hours;
    hooks_.WarningHours = hours;
    answers_ = {{true, 5, 2}};
    dialogs_.clear();
    EXPECT_TRUE(Check(true)) << hours;
    EXPECT_TRUE(dialogs_.empty()) << hours;
  }
  // Negative ones switch the dialogs off, however large.
  hooks_.ErrorHours = hooks_.WarningHours = std::numeric_limits<int64_t>::min();
  EXPECT_TRUE(Check(true));
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(OfdCheck, ErrorDialogRepeatsWhileTheCashierRetries) {
  // The fourth answer is 84 hours old, below the error limit, and ends the loop. It is over the
  // warning limit, but the check is neither forced nor armed, so no fourth dialog follows.
  answers_ = {{true, 7, 11}, {true, 7, 11}, {true, 7, 11}, {true, 2, 3}};
  reply_ = drRetry;
  EXPECT_TRUE(Check(false));
  ASSERT_EQ(dialogs_.size(), 3u);
  for (const auto& d : dialogs_) {
    EXPECT_EQ(d.kind, 1);
    EXPECT_EQ(d.buttons, dbAbort | dbRetry);
    EXPECT_EQ(d.message, "Слишком долго не отправлены чеки в ОФД (7 чек за 11 сут. 12:00:00)");
  }
  EXPECT_EQ(queries_, 4);
  // A pause before every query after the first.
  EXPECT_EQ(waits_, (std::vector<int>{OfdRetryPauseMs(), OfdRetryPauseMs(), OfdRetryPauseMs()}));
  EXPECT_EQ(result_.Code, 0);
}

// Abort, and any answer that is not a retry (a closed dialog, a host that
// timed out or failed), gives the document up instead of asking again.
TEST_F(OfdCheck, AnyAnswerButRetryEndsTheErrorWait) {
  for (const int32_t reply : {drAbort, drOk, drCancel, drIgnore, drNone, drTimeout, drInternalError}) {
    // A second query would fail: a check that asked again ends there.
    answers_ = {{true, 7, 11}, {false, 0, 0}};
    // All passes share one fixture, so the records and the result are reset here; otherwise a 200
    // left by the previous reply could satisfy this one.
    dialogs_.clear();
    waits_.clear();
    queries_ = 0;
    result_.SetResult(xrOk);
    reply_ = reply;
    EXPECT_FALSE(Check(false)) << reply;
    EXPECT_EQ(dialogs_.size(), 1u) << reply;
    EXPECT_EQ(queries_, 1) << reply;
    EXPECT_TRUE(waits_.empty()) << reply;
    EXPECT_EQ(result_.Code, 200) << reply;
    EXPECT_EQ(result_.Message, "Слишком долго не отправлены чеки в ОФД (7 чек за 11 сут. 12:00:00)") << reply;
  }
}

TEST_F(OfdCheck, FailingQueryInsideTheErrorLoopEndsTheCheck) {
  answers_ = {{true, 7, 11}, {false, 0, 0}};
  reply_ = drRetry;
  EXPECT_FALSE(Check(false));
  // The caller gets the error of the failed query, not the 200 of a refused dialog.
  EXPECT_EQ(result_.Code, 103);
  EXPECT_EQ(dialogs_.size(), 1u);
}

TEST_F(OfdCheck, WithoutAHostCallbackTheErrorRefusesInsteadOfLooping) {
  // With this flag off the ShowDialog hook is not called even though it is set. The check ends
  // after one query with the text the dialog would have carried.
  hooks_.HostShowsDialogs = false;
  answers_ = {{true, 7, 11}};
  EXPECT_FALSE(Check(false));
  EXPECT_EQ(result_.Code, 200);
  EXPECT_EQ(result_.Message, "Слишком долго не отправлены чеки в ОФД (7 чек за 11 сут. 12:00:00)");
  EXPECT_EQ(queries_, 1);
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(OfdCheck, LocalizedFormatIsUsed) {
  // The formatter gets the format, the count and the finished duration text, and what it returns
  // becomes the dialog message unchanged.
  hooks_.Format = [](const char* format, int64_t count, const std::string& duration) {
    return std::string(format == kOfdWarningFormat ? "W:" : "E:") + std::to_string(count) + "/" + duration;
  };
  answers_ = {{true, 3, 2}};
  EXPECT_TRUE(Check(true));
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].message, "W:3/2 сут. 12:00:00");
}
