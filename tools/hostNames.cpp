/*
 * Translates the numbers of the driver interface into names for output, and result codes into exit
 * codes. The result, option and button tables are generated from the XELO_ lists, so they follow
 * those lists without edits here. Results are searched by code, while the other tables are indexed
 * by the number itself after a range check, and a number outside a table gets a fallback text or
 * value.
 */
#include "tools/hostNames.h"

#include <iterator>

namespace host {

namespace {
struct TCodeName {
  int32_t Code;
  const char* Name;
};
#define XELO_CODE_NAME(name, number) {number, #name},
constexpr TCodeName kResults[] = {XELO_RESULT_LIST(XELO_CODE_NAME)};
#undef XELO_CODE_NAME

// Indexed by bit: the list runs in bit order.
#define XELO_OPTION_NAME(name, bit) #name,
// A list longer than kOptionCount does not compile, but a shorter one would leave null pointers at
// the end.
constexpr const char* kOptions[kOptionCount] = {XELO_OPTION_LIST(XELO_OPTION_NAME)};
#undef XELO_OPTION_NAME

constexpr const char* kKinds[] = {"Warning", "Error", "Information", "Confirmation", "Custom", "ZRepConfirm"};

struct TButton {
  const char* Name;
  int Answer;
};
#define XELO_BUTTON(name, bit, answer) {#name, answer},
constexpr TButton kButtons[kButtonCount] = {XELO_BUTTON_LIST(XELO_BUTTON)};
#undef XELO_BUTTON

// The position is the answer number, so 6 gives Yes; inserting a name shifts those after it.
constexpr const char* kAnswers[] = {"None", "Ok", "Cancel", "Abort", "Retry", "Ignore",
                                    "Yes",  "No", "All",    "NoToAll", "YesToAll"};
}  // namespace

std::string ResultName(int32_t code) {
  for (const auto& r : kResults)
    if (r.Code == code) return r.Name;
  return "Unknown error: " + std::to_string(code);
}

int ExitCodeFor(int32_t code) {
  if (code >= 0 && code <= 255) return code;
  if (code >= 301 && code <= 304) return code - 270;
  return kExitUnknownCode;
}

const char* OptionName(int bit) { return bit >= 0 && bit < kOptionCount ? kOptions[bit] : "?"; }

const char* DialogKindName(int kind) {
  return kind >= 0 && kind < static_cast<int>(std::size(kKinds)) ? kKinds[kind] : "Unknown";
}

const char* ButtonName(int bit) { return bit >= 0 && bit < kButtonCount ? kButtons[bit].Name : "?"; }
int ButtonAnswer(int bit) { return bit >= 0 && bit < kButtonCount ? kButtons[bit].Answer : 0; }

std::string AnswerName(int answer) {
  if (answer >= 0 && answer < static_cast<int>(std::size(kAnswers))) return kAnswers[answer];
  if (answer == 254) return "Timeout";
  if (answer == 255) return "InternalError";
  return "mr_" + std::to_string(answer);
}

}  // namespace host
