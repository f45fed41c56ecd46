#pragma once
// "--version": the versions of this program, the simulator and the driver.
#include "tools/hostOptions.h"

namespace host {

// Prints them (one JSON record in JSON mode); the exit code.
int ShowVersion(const TOptions& options);

}  // namespace host
