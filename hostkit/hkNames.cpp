/*
 * Expands the public header's lists into constant tables at compile time, then finds result codes
 * by value and options and buttons by position.
 */
#include "hostkit/hkNames.h"

namespace hostkit {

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
constexpr const char* kOptions[kOptionCount] = {XELO_OPTION_LIST(XELO_OPTION_NAME)};
#undef XELO_OPTION_NAME

struct TButton {
  const char* Name;
  int Answer;
};
#define XELO_BUTTON(name, bit, answer) {#name, answer},
// The bit number is dropped, so an entry's place must equal its bit: index 2 is OK, with answer 1.
constexpr TButton kButtons[kButtonCount] = {XELO_BUTTON_LIST(XELO_BUTTON)};
#undef XELO_BUTTON

constexpr bool InList(int bit, int count) { return bit >= 0 && bit < count; }
}  // namespace

std::string ResultName(int32_t code) {
  // Codes have gaps (8 is followed by 101), so they are searched for rather than used as an index.
  for (const auto& r : kResults)
    if (r.Code == code) return r.Name;
  return "Unknown error: " + std::to_string(code);
}

const char* OptionName(int bit) { return InList(bit, kOptionCount) ? kOptions[bit] : "?"; }

const char* ButtonName(int bit) { return InList(bit, kButtonCount) ? kButtons[bit].Name : "?"; }

int ButtonAnswer(int bit) { return InList(bit, kButtonCount) ? kButtons[bit].Answer : 0; }

}  // namespace hostkit
