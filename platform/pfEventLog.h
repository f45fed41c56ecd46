#pragma once
// The system's event log and the debugger output, the last resort of the
// crash dump when its file cannot be written.
#include <string>

namespace pf {

// Reports one error event (category 1, event id 1) with `text` as its only
// string under the event source `source`; the source is registered once per
// library load. Failures are ignored.
void ReportErrorEvent(const std::string& source, const std::string& text);

// Sends `text` to an attached debugger (on POSIX: standard error).
void DebuggerOutput(const std::string& text);

}  // namespace pf
