#pragma once
// Names of the host interface's numbers, from the public header's lists:
// result codes, option bits and dialog buttons.
#include <cstdint>
#include <string>

#include "Xelo.h"

namespace hostkit {

// "Ok", "LowAnswerTimeout", ...; "Unknown error: N" for a code the header
// does not list.
std::string ResultName(int32_t code);

constexpr int kOptionCount = XeloOptionCount;
// The name of option bit `bit`; "?" outside the list.
const char* OptionName(int bit);

constexpr int kButtonCount = XeloButtonCount;
// The name of button bit `bit` ("OK", "Yes", ...); "?" outside the list.
const char* ButtonName(int bit);
// The answer a button stands for (OK -> 1, Yes -> 6, ...); 0 for Help and
// outside the list.
int ButtonAnswer(int bit);

}  // namespace hostkit
