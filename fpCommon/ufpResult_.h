#pragma once
// The outcome of the current call on a driver instance: the host interface's
// result code, a message and the step in progress.
#include <cstdint>
#include <string>

class TErrorsHistory;

// Result codes of the host interface.
enum TXeloCode : int32_t {
  xrOk = 0,
  xrPortAlreadyUsed = 1,
  xrIllegalOS = 2,
  xrProtocolNotSupported = 3,
  xrFunctionNotSupported = 4,
  xrInvalidHandle = 5,
  xrPortOpenError = 6,
  xrPortBadBaud = 7,
  xrInternalException = 8,
  xrLowNotReady = 101,
  xrLowSendError = 102,
  xrLowAnswerTimeout = 103,
  xrLowInactiveOnExec = 104,
  xrLowBadAnswer = 105,
  xrLowInternalError = 106,
  xrLogicError = 200,
  xrLogic24hour = 201,
  xrLogicPrinterNotReady = 202,
  xrLogicPaperOut = 203,
  xrLogicBadAnswerFormat = 204,
  xrLogicShiftAlreadyOpened = 205,
  xrAssertItemsPaysDifferent = 301,
  xrAssertInvalidXMLInitializationParams = 302,
  xrAssertInvalidXMLParams = 303,
  xrAssertInsufficientBufferSize = 304,
};

// Name of a result code; "Unknown error: <n>" outside the table.
std::string XeloCodeName(int32_t code);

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
