#pragma once
// The host's dialog callback: shows the driver's dialog at the terminal and
// writes back the cashier's answer, typed in or chosen by a rule.
#include <cstdint>
#include <cstdio>
#include <string>

#include "Xelo.h"

namespace host {

struct TDialogPolicy {
  // Ask at the terminal (standard input); otherwise answer by `Answer`.
  bool Interactive = false;
  // A button name (OK, Yes, Cancel, ...) or an answer number; empty: the
  // default button (OK, else Yes, else the first one offered).
  std::string Answer;
  // Text of the dialog record: the driver's dialog code page.
  std::string CodePage = "CP1251";
  // Report each dialog as one JSON line on standard output (after it is
  // answered); questions to the person go to standard error then.
  bool Json = false;
};

void SetDialogPolicy(const TDialogPolicy& policy);
// Dialogs shown since the program started.
int DialogCount();
// True while a dialog waits for its answer (progress lines hold back then).
bool DialogOpen();

// What the driver calls; matches XeloInterfaceCallback.
void XELO_CALL DialogCallback(void* module, int32_t number, int32_t one, int32_t alsoOne, void* request);

// The answer `policy` gives for a set of buttons (no terminal involved).
int ChooseAnswer(const std::string& wanted, uint16_t buttons);

}  // namespace host
