#pragma once
// "ports": the serial devices a register can be on, and with --probe
// whether a register of the family answers on them.
#include <string>
#include <vector>

#include "tools/hostOptions.h"

namespace host {

// Runs "ports" with the words after it; the exit code.
int RunPorts(const TOptions& options, const std::vector<std::string>& args);

}  // namespace host
