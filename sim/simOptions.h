// The xelo-sim program's command line. One table of options drives both the
// parser and the help text, so the two cannot list different options.
#pragma once

#include <string>
#include <vector>

#include "sim/Simulator.h"

namespace sim {

// What a command line asks the program to do.
struct TProgramOptions {
  TConfig Config;              // the simulator to start
  std::vector<TFault> Faults;  // armed at start, in order
  std::string ControlPath;     // the control pipe, empty when none
};

// How a command line turned out.
enum class TCommandLine {
  Serve,          // start the simulator with the options
  ShowHelp,       // --help / -h: print the help and stop
  ShowVersion,    // --version
  BadValue,       // an option's value is missing or wrong (error says which)
  UnknownOption,  // an option nobody knows (error names it; show the usage)
};

// Parses the arguments after the program name; error is set for BadValue and
// UnknownOption. Options after --help or --version are not looked at.
TCommandLine ParseOptions(const std::vector<std::string>& args, TProgramOptions& options, std::string& error);

// The usage text: one line (or two) per option of the table, then a blank line.
std::string OptionsHelp();

}  // namespace sim
