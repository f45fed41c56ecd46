// The driver library loaded at run time: the exported functions the server
// calls, resolved by name from the public header's declarations.
#pragma once

#include <string>

#include "Xelo.h"

namespace srv {

class TDriverLibrary {
 public:
  TDriverLibrary() = default;
  ~TDriverLibrary();
  TDriverLibrary(const TDriverLibrary&) = delete;
  TDriverLibrary& operator=(const TDriverLibrary&) = delete;

  // Opens the library and resolves every function; false with a message when
  // the file cannot be loaded or lacks one of them.
  bool Load(const std::string& path, std::string& error);

  decltype(&::XeloInit) Init = nullptr;
  decltype(&::XeloDone) Done = nullptr;
  decltype(&::XeloGetStatus) GetStatus = nullptr;
  decltype(&::XeloFiscalDocument) FiscalDocument = nullptr;
  decltype(&::XeloUnfiscalPrint) UnfiscalPrint = nullptr;
  decltype(&::XeloCustomerDisplay) CustomerDisplay = nullptr;
  decltype(&::XeloProgram) Program = nullptr;
  decltype(&::XeloOpenDrawer) OpenDrawer = nullptr;
  decltype(&::XeloMenuOperation) MenuOperation = nullptr;
  decltype(&::XeloGetLastLogicError) GetLastLogicError = nullptr;
  decltype(&::XeloMaxProtocolSupported) MaxProtocolSupported = nullptr;

 private:
  void* handle_ = nullptr;
};

// The name of a result code ("Ok", "LowAnswerTimeout", ...); "Unknown" for
// a number the header does not list.
const char* ResultName(int code);

}  // namespace srv
