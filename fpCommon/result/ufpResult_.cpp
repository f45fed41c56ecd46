#include "fpCommon/result/ufpResult_.h"

#include "fpCommon/result/uHistory.h"

namespace {
struct TCodeName {
  int32_t Code;
  const char* Name;
};
#define XELO_CODE_NAME(name, number) {number, #name},
const TCodeName kCodeNames[] = {XELO_RESULT_LIST(XELO_CODE_NAME)};
#undef XELO_CODE_NAME
}  // namespace

std::string CopyExceptionMessage(const std::string& buffer, const std::string& reason) {
  return reason.empty() ? buffer + " copy exception" : buffer + " copy exception: " + reason;
}

std::string XeloCodeName(int32_t code) {
  for (const auto& e : kCodeNames)
    if (e.Code == code) return e.Name;
  return "Unknown error: " + std::to_string(code);
}

void TXeloresult::SetResult(int32_t code, const std::string& message, const char* context) {
  Code = code;
  Message = message;
  if (context) Context = context;
  if (code != 0 && History) History->AddError(Code, FullText());
}

bool TXeloresult::CheckError(int32_t code, const std::string& errorText, const char* context) {
  if (errorText.empty()) return false;
  SetResult(code, errorText, context);
  return true;
}

std::string TXeloresult::FullText() const {
  std::string s = CodeName();
  if (Code == 0) return s;
  if (!Message.empty()) s += " - " + Message;
  if (!Context.empty()) s += " in " + Context + "()";
  return s;
}
