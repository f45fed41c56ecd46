#pragma once
// "preview": a dry run of one document against a private register
// simulator, showing the tape it printed.
#include <string>
#include <vector>

#include "tools/hostOptions.h"

namespace host {

// Runs "preview" with the words after it; the exit code.
int RunPreview(const TOptions& options, const std::vector<std::string>& args);

// The text after "СДАЧА" on the tape: the change the register gave.
std::string ChangeOnTape(const std::string& tape);

}  // namespace host
