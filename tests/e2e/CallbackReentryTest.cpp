// Host callbacks that call back into their own instance while the driver is
// inside a call on it, and a last-error query from another thread while a
// call is waiting for the cashier.
#include <cstdio>
#include <cstdlib>
#include <future>

#include "ReceiptTestFixture.h"

namespace e2e {
namespace {

time_t DaysAgo(int days) { return time(nullptr) - days * 86400; }

constexpr int32_t kLastDocNumMask = 0x800;
constexpr int32_t kCashRegValueMask = 0x8000;

// Runs `call` on a thread of its own and returns its value. A call that
// waits for itself never returns and would hold the whole run: the program
// ends with a message instead.
template <class Call>
auto ReturnsWithinAMinute(Call&& call) {
  auto done = std::async(std::launch::async, std::forward<Call>(call));
  if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    std::fprintf(stderr, "A call into the driver did not return within a minute: it waits for itself.\n");
    std::fflush(stderr);
    std::abort();
  }
  return done.get();
}

struct TLastError {
  int32_t Code = -1;
  std::string Text;
};

TLastError LastError(int32_t number) {
  XeloLogicError e;
  std::memset(&e, 0, sizeof e);
  XeloGetLastLogicError(number, &e);
  return {e.Code, std::string(reinterpret_cast<const char*>(e.TextUtf8 + 1), e.TextUtf8[0])};
}

class CallbackReentryTest : public TReceiptTest {};

// The OFD warning of a receipt is shown while the receipt holds its
// instance. The host, inside the dialog, asks for the status and the last
// error of the same instance, once with a record and once without one: both
// answer, and the receipt goes on with its own outcome and status.
TEST_F(CallbackReentryTest, DialogCallbackMayCallItsOwnInstance) {
  StartIdle();
  // An empty queue arms the warning; then documents wait for two days.
  Sim().SetOfdQueue(0, 0);
  XeloStarted(Number);
  Sim().SetOfdQueue(3, DaysAgo(2));
  XeloStatus known = NewStatus();
  ASSERT_EQ(XeloGetStatus(Number, &known, kLastDocNumMask), 0);

  struct {
    int32_t statusCode = -1;
    int32_t lastDocNum = -1;
    int32_t nullStatusCode = -1;
    TLastError before, afterStatus, afterFailure;
  } inside;
  OnDialog = [&](const TDialogSeen&) {
    inside.before = LastError(Number);
    XeloStatus st = NewStatus();
    inside.statusCode = XeloGetStatus(Number, &st, kLastDocNumMask | kCashRegValueMask);
    inside.lastDocNum = st.LastDocNum;
    inside.afterStatus = LastError(Number);
    inside.nullStatusCode = XeloGetStatus(Number, nullptr, kLastDocNumMask);
    inside.afterFailure = LastError(Number);
    return 1;
  };
  XeloStatus st = NewStatus();
  int32_t filled = 0;
  const int32_t code = ReturnsWithinAMinute(
      [&] { return Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000)), &st, &filled); });

  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(Dialogs()[0].Kind, 0);
  // Inside the dialog: the last finished call, then each nested call's own outcome.
  EXPECT_EQ(inside.before.Code, 0);
  EXPECT_EQ(inside.statusCode, 0);
  EXPECT_EQ(inside.lastDocNum, +known.LastDocNum);
  EXPECT_EQ(inside.afterStatus.Code, 0);
  EXPECT_EQ(inside.nullStatusCode, 304);
  EXPECT_EQ(inside.afterFailure.Code, 304);
  EXPECT_EQ(inside.afterFailure.Text, "Status is a null pointer");
  // The receipt ends with its own code, prints, and reports only the fields
  // it filled itself (the document numbers), not the cash the nested status
  // call asked for.
  EXPECT_EQ(code, 0) << LastMessage();
  EXPECT_EQ(Sim().State().ReceiptsInShift, 1);
  EXPECT_EQ(filled & kCashRegValueMask, 0) << std::hex << filled;
  const TLastError after = LastError(Number);
  EXPECT_EQ(after.Code, 0);
  EXPECT_EQ(after.Text, "");
  EXPECT_TRUE(LogHas("= AssertInsufficientBufferSize - Status is a null pointer in Xelo.GetStatus()"));
  // The instance can be released as usual.
  Done();
  EXPECT_EQ(InstanceRegistry().Find(Number), nullptr);
}

// A call waiting in a dialog holds its instance; another host thread that
// asks for the last error gets the last finished call's outcome at once,
// and the outcome of the waiting call once it has ended.
TEST_F(CallbackReentryTest, LastErrorDoesNotWaitForACallInProgress) {
  StartIdle();
  int32_t size = 0;
  ASSERT_EQ(XeloGetZReportData(Number, nullptr, &size), 106);

  std::promise<void> shown, answer;
  auto answered = answer.get_future().share();
  OnDialog = [&](const TDialogSeen&) {
    shown.set_value();
    answered.wait();
    return 1;
  };
  Sim().SetOfdQueue(3, DaysAgo(2));
  std::thread cashier([&] { XeloStarted(Number); });
  shown.get_future().wait();

  const TLastError meanwhile = ReturnsWithinAMinute([&] { return LastError(Number); });
  answer.set_value();
  cashier.join();

  EXPECT_EQ(meanwhile.Code, 106);
  EXPECT_EQ(meanwhile.Text, "ZReportData is nil, possibly not supported");
  EXPECT_EQ(LastError(Number).Code, 0);
}

}  // namespace
}  // namespace e2e
