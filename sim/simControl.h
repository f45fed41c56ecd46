// Text commands that steer a running simulator: what the program reads from
// its standard input or control pipe, and what --fault takes.
#pragma once

#include <string>

#include "sim/Simulator.h"

namespace sim {

// Parses a fault description such as "drop 31", "error 42 01 9" or "busy 2000".
bool ParseFault(const std::string& text, TFault& fault, std::string& error);

// Runs one control line against the simulator; reply is what to show the person.
// Returns false for "quit".
bool RunControl(TSimulator& sim, const std::string& line, std::string& reply);

// Help text of the control commands.
const char* ControlHelp();

}  // namespace sim
