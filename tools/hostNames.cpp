/*
 * Turns numbers of the host interface into words through tables indexed by the number, and
 * squeezes a 32-bit result code into the range of a process exit code.
 */
#include "tools/hostNames.h"

#include <iterator>

namespace host {

namespace {
// The position is the kind's number, so the order must stay: 3 is "Confirmation".
constexpr const char* kKinds[] = {"Warning", "Error", "Information", "Confirmation", "Custom", "ZRepConfirm"};

constexpr const char* kAnswers[] = {"None", "Ok", "Cancel", "Abort",   "Retry",   "Ignore",
                                    "Yes",  "No", "All",    "NoToAll", "YesToAll"};
}  // namespace

int ExitCodeFor(int32_t code) {
  if (code >= 0 && code <= 255) return code;
  // 301 gives 31 and 304 gives 34.
  if (code >= 301 && code <= 304) return code - 270;
  return kExitUnknownCode;
}

const char* DialogKindName(int kind) {
  return kind >= 0 && kind < static_cast<int>(std::size(kKinds)) ? kKinds[kind] : "Unknown";
}

std::string AnswerName(int answer) {
  if (answer >= 0 && answer < static_cast<int>(std::size(kAnswers))) return kAnswers[answer];
  if (answer == 254) return "Timeout";
  if (answer == 255) return "InternalError";
  return "mr_" + std::to_string(answer);
}

}  // namespace host
