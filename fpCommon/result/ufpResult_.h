#pragma once
// The outcome of the current call on a driver instance: the host interface's
// result code, a message and the step in progress.
#include <cstdint>
#include <string>

#include "Xelo.h"

class TErrorsHistory;

// Result codes of the host interface, by their numbers in include/Xelo.h.
enum TXeloCode : int32_t {
  xrOk = XeloResultOk,
  xrPortAlreadyUsed = XeloResultPortAlreadyUsed,
  xrIllegalOS = XeloResultIllegalOS,
  xrProtocolNotSupported = XeloResultProtocolNotSupported,
  xrFunctionNotSupported = XeloResultFunctionNotSupported,
  xrInvalidHandle = XeloResultInvalidHandle,
  xrPortOpenError = XeloResultPortOpenError,
  xrPortBadBaud = XeloResultPortBadBaud,
  xrInternalException = XeloResultInternalException,
  xrLowNotReady = XeloResultLowNotReady,
  xrLowSendError = XeloResultLowSendError,
  xrLowAnswerTimeout = XeloResultLowAnswerTimeout,
  xrLowInactiveOnExec = XeloResultLowInactiveOnExec,
  xrLowBadAnswer = XeloResultLowBadAnswer,
  xrLowInternalError = XeloResultLowInternalError,
  xrLogicError = XeloResultLogicError,
  xrLogic24hour = XeloResultLogic24hour,
  xrLogicPrinterNotReady = XeloResultLogicPrinterNotReady,
  xrLogicPaperOut = XeloResultLogicPaperOut,
  xrLogicBadAnswerFormat = XeloResultLogicBadAnswerFormat,
  xrLogicShiftAlreadyOpened = XeloResultLogicShiftAlreadyOpened,
  xrAssertItemsPaysDifferent = XeloResultAssertItemsPaysDifferent,
  xrAssertInvalidXMLInitializationParams = XeloResultAssertInvalidXMLInitializationParams,
  xrAssertInvalidXMLParams = XeloResultAssertInvalidXMLParams,
  xrAssertInsufficientBufferSize = XeloResultAssertInsufficientBufferSize,
};

// Name of a result code; "Unknown error: <n>" outside the table.
std::string XeloCodeName(int32_t code);

// The message of a host buffer the driver could not write (result 304):
// "<buffer> copy exception: <reason>", without the colon when there is no
// reason.
std::string CopyExceptionMessage(const std::string& buffer, const std::string& reason);

class TXeloresult {
 public:
  explicit TXeloresult(TErrorsHistory* history = nullptr) : History(history) {}

  int32_t Code = 0;
  std::string Message;  // UTF-8
  std::string Context;
  TErrorsHistory* History = nullptr;  // borrowed

  // Replaces code and message; the context only when one is given. A non-zero
  // code is recorded in the history when one is tied.
  void SetResult(int32_t code, const std::string& message = std::string(), const char* context = nullptr);
  void SetResult(int32_t code, const std::string& message, const std::string& context) {
    SetResult(code, message, context.c_str());
  }
  // Sets a failure's code and message and returns false, so that a failing
  // step reads `return result.Fail(code, message);` and never leaves a false
  // without a code behind it.
  [[nodiscard]] bool Fail(int32_t code, const std::string& message = std::string(), const char* context = nullptr) {
    SetResult(code, message, context);
    return false;
  }
  [[nodiscard]] bool Fail(int32_t code, const std::string& message, const std::string& context) {
    return Fail(code, message, context.c_str());
  }
  // Records an error when `errorText` is not empty; returns whether it did.
  bool CheckError(int32_t code, const std::string& errorText, const char* context = nullptr);
  bool CheckError(int32_t code, const std::string& errorText, const std::string& context) {
    return CheckError(code, errorText, context.c_str());
  }
  void SetContext(const std::string& context) { Context = context; }
  bool Ok() const { return Code == 0; }
  std::string CodeName() const { return XeloCodeName(Code); }
  // "Name", or for failures "Name - Message in Context()".
  std::string FullText() const;
};
