#pragma once
// The driver as a host sees it: a shared library opened by path and its
// fifteen exports resolved by name. Nothing of the driver is linked in.
#include <string>

#include "Xelo.h"

namespace host {

class TDriver {
 public:
  ~TDriver();
  // Opens the library and resolves every export; false with Error set when
  // the file cannot be loaded or an export is missing.
  bool Load(const std::string& path);
  const std::string& Error() const { return Error_; }
  const std::string& Path() const { return Path_; }

  decltype(&::XeloInit) Init = nullptr;
  decltype(&::XeloInitXML) InitXML = nullptr;
  decltype(&::XeloDone) Done = nullptr;
  decltype(&::XeloGetStatus) GetStatus = nullptr;
  decltype(&::XeloFiscalDocument) FiscalDocument = nullptr;
  decltype(&::XeloUnfiscalPrint) UnfiscalPrint = nullptr;
  decltype(&::XeloCustomerDisplay) CustomerDisplay = nullptr;
  decltype(&::XeloProgram) Program = nullptr;
  decltype(&::XeloOpenDrawer) OpenDrawer = nullptr;
  decltype(&::XeloGetZReportData) GetZReportData = nullptr;
  decltype(&::XeloMenuOperation) MenuOperation = nullptr;
  decltype(&::XeloGetOptions) GetOptions = nullptr;
  decltype(&::XeloGetLastLogicError) GetLastLogicError = nullptr;
  decltype(&::XeloMaxProtocolSupported) MaxProtocolSupported = nullptr;
  decltype(&::XeloStarted) Started = nullptr;

 private:
  void* Handle_ = nullptr;
  std::string Path_;
  std::string Error_;
};

// Where the driver is looked for when --lib is not given: beside this
// program, then the dynamic loader's search path.
std::string DefaultLibraryPath();

}  // namespace host
