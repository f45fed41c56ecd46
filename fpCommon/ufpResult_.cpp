/*
 * Holds the outcome of a call and turns it into readable text. CheckError passes a non-empty error
 * text on to SetResult, which stores the fields and hands failures to the history. FullText builds
 * its line from those fields, taking the name from the code table.
 */
#include "fpCommon/ufpResult_.h"

#include "fpCommon/uHistory.h"

namespace {
struct TCodeName {
  int32_t Code;
  const char* Name;
};
// A code added to TXeloCode needs a row here too, or it shows as "Unknown error: <n>".
const TCodeName kCodeNames[] = {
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
};
}  // namespace

std::string XeloCodeName(int32_t code) {
  for (const auto& e : kCodeNames)
    if (e.Code == code) return e.Name;
  return "Unknown error: " + std::to_string(code);
}

void TXeloresult::SetResult(int32_t code, const std::string& message, const char* context) {
  Code = code;
  Message = message;
  // Null keeps the earlier step name, while an empty string clears it.
  if (context) Context = context;
  // Must follow the assignments above, because FullText reads all three fields.
  if (code != 0 && History) History->AddError(Code, FullText());
}

bool TXeloresult::CheckError(int32_t code, const std::string& errorText, const char* context) {
  // Empty text leaves the previous result as it was, whatever the code.
  if (errorText.empty()) return false;
  SetResult(code, errorText, context);
  return true;
}

std::string TXeloresult::FullText() const {
  std::string s = CodeName();
  // Success shows as "Ok" alone, even if a message or context is set.
  if (Code == 0) return s;
  if (!Message.empty()) s += " - " + Message;
  if (!Context.empty()) s += " in " + Context + "()";
  return s;
}
