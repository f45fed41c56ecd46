#pragma once
// The exception guard of every exported function: whatever escapes the body
// is dumped with the function's name as label, written to the instance's log
// where one exists, and raised again to the host.
#include <string>
#include <utility>

#include "common/uCrashDump.h"
#include "common/uLog.h"
#include "export/XeloRegistry.h"
#include "fpCommon/deviceobject/ufpDevice_.h"

// Whether a function's guard writes the dump to the instance's log. XeloInit,
// XeloDone and XeloMaxProtocolSupported never log at the boundary.
enum class TGuardLog { Instance, None };

// Runs body(call), where the body enters its instance through `call` once it
// has found it; the instance stays alive until the guard has done with it.
template <class Body>
auto XeloGuarded(const char* name, TGuardLog logMode, Body&& body) {
  TInstanceCall call;
  try {
    return std::forward<Body>(body)(call);
  } catch (...) {
    const std::string dump = DumpException(nullptr, name);
    if (logMode == TGuardLog::Instance && call) {
      try {
        if (TLog* log = call.get()->Log()) log->Log(llError, dump);
      } catch (...) {
        // The original exception is what the host must see.
      }
    }
    throw;
  }
}
