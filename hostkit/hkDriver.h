#pragma once
// The driver as its hosts see it: a shared library opened by path and its
// fifteen exports resolved by name from the public header's declarations.
// Nothing of the driver is linked in.
#include <string>

#include "Xelo.h"

namespace hostkit {

// Where a bare library name ("libXeloViki.so") is looked for.
enum class TSearch {
  LoaderPath,          // the dynamic loader's search path only
  CurrentFolderFirst,  // a file of that name in the current folder, else the loader's path
};

class TDriver {
 public:
  TDriver() = default;
  ~TDriver();
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  // Opens the library and resolves every export; false with Error() set when
  // the file cannot be loaded or an export is missing. Once per object.
  bool Load(const std::string& path, TSearch search = TSearch::LoaderPath);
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

// The driver beside the running program when it is there, else its bare
// name for the loader's search path.
std::string DefaultLibraryPath();

}  // namespace hostkit
