/*
 * Checks how a result turns its code, message and context into one line of text, and how failures
 * reach the error history. A TXeloresult built with a pointer to a TErrorsHistory records there
 * what SetResult and Fail set, so the history is declared first and outlives it. The history is
 * then read back as XML, oldest entry first.
 */
#include <gtest/gtest.h>

#include "fpCommon/result/uHistory.h"
#include "fpCommon/result/ufpResult_.h"

TEST(Result, FullTextForms) {
  TXeloresult r;
  r.Message = "x";
  r.Context = "y";
  EXPECT_EQ(r.FullText(), "Ok");
  r.SetResult(303, "bad", "FiscalDocument.Create");
  EXPECT_EQ(r.FullText(), "AssertInvalidXMLParams - bad in FiscalDocument.Create()");
  r.SetResult(106, "", "Hardware");
  EXPECT_EQ(r.FullText(), "LowInternalError in Hardware()");
  r.SetResult(999);
  EXPECT_EQ(r.CodeName(), "Unknown error: 999");
  // Success clears the message but leaves the context of an earlier call.
  r.SetResult(0);
  EXPECT_EQ(r.Message, "");
  EXPECT_EQ(r.Context, "Hardware");
}

TEST(Result, CheckErrorWithEmptyTextChangesNothing) {
  TXeloresult r;
  r.SetResult(200, "m", "c");
  EXPECT_FALSE(r.CheckError(303, ""));
  EXPECT_EQ(r.Code, 200);
  EXPECT_TRUE(r.CheckError(302, "bad value", "Parameters create"));
  EXPECT_EQ(r.FullText(), "AssertInvalidXMLInitializationParams - bad value in Parameters create()");
}

// A failure site's one call: code, message and context set, recorded in the
// history, and false for the caller to return.
TEST(Result, FailSetsTheFailureAndGivesFalse) {
  TErrorsHistory h(3);
  TXeloresult r(&h);
  r.SetContext("Hardware");
  EXPECT_FALSE(r.Fail(xrLowAnswerTimeout, "No ACK for ENQ"));
  EXPECT_EQ(r.FullText(), "LowAnswerTimeout - No ACK for ENQ in Hardware()");
  EXPECT_FALSE(r.Fail(xrLogicError, "SNO is not present", std::string("TProto.Receipt")));
  EXPECT_EQ(r.FullText(), "LogicError - SNO is not present in TProto.Receipt()");
  EXPECT_EQ(h.Count(), 2);
}

TEST(History, KeepsLastErrorsOldestFirst) {
  TErrorsHistory h(3);
  TXeloresult r(&h);
  // Five failures meet a capacity of 3: 201 and 202 drop out, 203 to 205 stay.
  for (int i = 1; i <= 5; ++i) r.SetResult(200 + i, "e" + std::to_string(i), "c");
  ASSERT_EQ(h.Count(), 3);
  auto doc = h.GetLastErrorsXml();
  auto errors = doc.Root().Children("Error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].Attr("errorCode"), "203");
  EXPECT_EQ(errors[2].Attr("errorText"), "LogicShiftAlreadyOpened - e5 in c()");
  // Date and time to the second, as in 2024-03-05T09:07:02, take 19 characters.
  EXPECT_EQ(errors[0].Attr("dateTime").size(), 19u);
}
