#pragma once
// Names of the host interface's numbers: result codes, options, dialog
// kinds, buttons and answers, and the process exit code of a result.
#include <cstdint>
#include <string>

#include "Xelo.h"
#include "hostkit/hkNames.h"

namespace host {

using hostkit::ButtonAnswer;
using hostkit::ButtonName;
using hostkit::kButtonCount;
using hostkit::kOptionCount;
using hostkit::OptionName;
using hostkit::ResultName;

// 0 for "Ok"; codes 1..255 as they are; 301..304 become 31..34; any other
// code (above 255, or negative) becomes kExitUnknownCode.
int ExitCodeFor(int32_t code);
constexpr int kExitUnknownCode = 99;
constexpr int kExitUsage = 120;      // the command line or a script line is wrong
constexpr int kExitLibrary = 121;    // the driver cannot be loaded
constexpr int kExitHostFile = 122;   // a file named on the command line cannot be read or written
constexpr int kExitNotFound = 123;   // "ports --probe": no register answered
constexpr int kExitSimulator = 124;  // "preview": the simulator cannot be started

const char* DialogKindName(int kind);
std::string AnswerName(int answer);

}  // namespace host
