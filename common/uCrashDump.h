#pragma once
// The crash dump: an unexpected exception is written with a walk of the call
// stack into the ".stk" file beside the driver module; when that fails, into
// the system's event log.
#include <string>

// Dumps the exception being handled (or only the stack outside a handler).
// `frame` is the frame pointer of the failing code (null: the current stack).
// An empty label becomes "Unprocessed exception"; the exception's message is
// appended after ": ". Returns the dump text; `outMessage`, when given,
// receives the label with the message. Never raises.
std::string DumpException(const void* frame, const std::string& label, std::string* outMessage = nullptr);

// The dump file: the module's path with the extension ".stk".
std::string DumpFilePath();
// Replaces the dump file's path (tests); empty restores the default.
void SetDumpFilePath(const std::string& path);

// Files above this size are moved to ".tx1" before the next dump.
constexpr long long kDumpRotateSize = 20971519;
