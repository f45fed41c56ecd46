#pragma once
// The host's help: one text for --help, `help COMMAND` and the manual page
// (the build renders the --help output to roff).
#include <string>

namespace host {

// Everything: synopsis, every command with its details, options, exit codes.
std::string FullHelp();
// The part of one command; empty when there is no such command.
std::string CommandHelp(const std::string& command);

}  // namespace host
