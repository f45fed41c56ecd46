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
// Reports an error event under a source name (ReportEvent, event id 1,
// category 1; syslog on POSIX).
void ReportErrorEvent(const std::string& source, const std::string& text);

}  // namespace pf
