#pragma once
// Diagnostics outside the log: debugger output, the error box a user must
// see, and the system's event log.
#include <string>

namespace pf {

// Sends a line to the debugger (OutputDebugString; stderr on POSIX).
void DebugOutput(const std::string& text);
// Shows a system-modal error box and returns when it is dismissed. On POSIX,
// where no desktop can be assumed, the text goes to stderr and syslog and
// the call returns at once.
void ErrorMessageBox(const std::string& caption, const std::string& text);
// The error box followed by the same text as debugger output: how the log
// tells of its own failures. On POSIX, where both would go to stderr, the
// text is written there once (and to syslog).
void ErrorBoxAndDebugOutput(const std::string& caption, const std::string& text);
// Reports an error event under a source name (ReportEvent, event id 1,
// category 1; syslog on POSIX).
void ReportErrorEvent(const std::string& source, const std::string& text);

}  // namespace pf
