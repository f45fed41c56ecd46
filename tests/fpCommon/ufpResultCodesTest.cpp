// The host interface's code names and the error history's XML.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "common/uClock.h"
#include "fpCommon/result/uHistory.h"
#include "fpCommon/result/ufpResult_.h"

TEST(ResultCodes, EveryCodeHasItsHostInterfaceName) {
  const struct {
    // Hosts may compare these texts, so a renamed code fails here.
    int32_t code;
    const char* name;
  } table[] = {
      {0, "Ok"},
      {1, "PortAlreadyUsed"},
      {2, "IllegalOS"},
      {3, "ProtocolNotSupported"},
      {4, "FunctionNotSupported"},
      {5, "InvalidHandle"},
      {6, "PortOpenError"},
      {7, "PortBadBaud"},
      {8, "InternalException"},
      {101, "LowNotReady"},
      {102, "LowSendError"},
      {103, "LowAnswerTimeout"},
      {104, "LowInactiveOnExec"},
      {105, "LowBadAnswer"},
      {106, "LowInternalError"},
      {200, "LogicError"},
      {201, "Logic24hour"},
      {202, "LogicPrinterNotReady"},
      {203, "LogicPaperOut"},
      {204, "LogicBadAnswerFormat"},
      {205, "LogicShiftAlreadyOpened"},
      {301, "AssertItemsPaysDifferent"},
      {302, "AssertInvalidXMLInitializationParams"},
      {303, "AssertInvalidXMLParams"},
      {304, "AssertInsufficientBufferSize"},
      {9, "Unknown error: 9"},
      {-1, "Unknown error: -1"},
      {INT32_MIN, "Unknown error: -2147483648"},
  };
  // The last three rows have no name: the number itself is printed, with its sign, down to
  // INT32_MIN.
  for (const auto& e : table) EXPECT_EQ(XeloCodeName(e.code), e.name) << e.code;
}

TEST(ResultCodes, ContextIsKeptWhenNoneIsGiven) {
  TXeloresult r;
  r.SetResult(200, "refused", "OpenDoc");
  // No context is passed, so "OpenDoc" from the call before stays, while code and message are
  // replaced.
  r.SetResult(105, "bad answer");
  EXPECT_EQ(r.FullText(), "LowBadAnswer - bad answer in OpenDoc()");
  r.Context.clear();
  // With an empty context the whole " in ...()" ending goes, not just the name.
  EXPECT_EQ(r.FullText(), "LowBadAnswer - bad answer");
}

TEST(History, OnlyFailuresAreRecordedWithTimeCodeAndFullText) {
  // Fixes the clock so that the recorded time can be compared exactly.
  SetClockOverride([] { return FromLocalTime(TLocalTime{2024, 3, 5, 9, 7, 2, 450, 0}); });
  TErrorsHistory h(10);
  TXeloresult r(&h);
  r.SetResult(0, "", "Xelo.GetStatus");
  EXPECT_EQ(h.Count(), 0);
  EXPECT_FALSE(r.CheckError(303, ""));
  EXPECT_EQ(h.Count(), 0);
  EXPECT_TRUE(r.CheckError(303, "bad", "FiscalDocument.Create"));
  // The override outlives the test unless it is reset. Only EXPECT checks stand before this line,
  // because a failed ASSERT would return early and leave the fixed clock to later tests.
  SetClockOverride(nullptr);

  auto doc = h.GetLastErrorsXml();
  ASSERT_TRUE(doc.Root());
  EXPECT_EQ(doc.Root().Name(), "LastErrors");
  auto errors = doc.Root().Children("Error");
  ASSERT_EQ(errors.size(), 1u);
  // The entry keeps the time of the failure, not of the reading, and leaves out the 450
  // milliseconds.
  EXPECT_EQ(errors[0].Attr("dateTime"), "2024-03-05T09:07:02");
  EXPECT_EQ(errors[0].Attr("errorCode"), "303");
  EXPECT_EQ(errors[0].Attr("errorText"), "AssertInvalidXMLParams - bad in FiscalDocument.Create()");
}

TEST(History, CapacityOfZeroOrLessMeansUnbounded) {
  // Zero and negative sizes become INT32_MAX, so neither means "keep nothing".
  EXPECT_EQ(THistoryIntf(0).Capacity(), INT32_MAX);
  EXPECT_EQ(THistoryIntf(-4).Capacity(), INT32_MAX);
  TErrorsHistory h(0);
  // AddError writes to the history directly, without a result object.
  for (int i = 0; i < 50; ++i) h.AddError(200, "e");
  EXPECT_EQ(h.Count(), 50);
}
