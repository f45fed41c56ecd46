/*
 * Loads the driver library at run time and binds its exported functions to the object's function
 * pointers. Load opens the library and looks up each name; on failure it returns false and leaves
 * the reason in Error_. The pointers may be called only after Load has returned true and while the
 * object lives, since the destructor unloads the library.
 */
#include "tools/hostDriver.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace host {

TDriver::~TDriver() {
  if (Handle_) dlclose(Handle_);
}

namespace {
// F comes from the pointer's declared type, and the cast cannot check it against the library, so
// the declaration must match the export.
template <class F>
bool Resolve(void* handle, const char* name, F& target, std::string& error) {
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    if (!error.empty()) error += ", ";
    error += name;
    return false;
  }
  target = reinterpret_cast<F>(symbol);
  return true;
}
}  // namespace

bool TDriver::Load(const std::string& path) {
  Path_ = path;
  // A bare name would make dlopen search the loader's path, not the current folder.
  std::string open = path.find('/') == std::string::npos && access(path.c_str(), F_OK) == 0 ? "./" + path : path;
  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
  Handle_ = dlopen(open.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle_) {
    const char* why = dlerror();
    Error_ = std::string("cannot load the driver ") + path + ": " + (why ? why : "unknown error");
    return false;
  }
  std::string missing;
  // Joined with &= rather than &&, so the lookups go on after a failure and the error lists all
  // the missing names at once.
  bool ok = true;
  ok &= Resolve(Handle_, "XeloInit", Init, missing);
  ok &= Resolve(Handle_, "XeloInitXML", InitXML, missing);
  ok &= Resolve(Handle_, "XeloDone", Done, missing);
  ok &= Resolve(Handle_, "XeloGetStatus", GetStatus, missing);
  ok &= Resolve(Handle_, "XeloFiscalDocument", FiscalDocument, missing);
  ok &= Resolve(Handle_, "XeloUnfiscalPrint", UnfiscalPrint, missing);
  ok &= Resolve(Handle_, "XeloCustomerDisplay", CustomerDisplay, missing);
  ok &= Resolve(Handle_, "XeloProgram", Program, missing);
  ok &= Resolve(Handle_, "XeloOpenDrawer", OpenDrawer, missing);
  ok &= Resolve(Handle_, "XeloGetZReportData", GetZReportData, missing);
  ok &= Resolve(Handle_, "XeloMenuOperation", MenuOperation, missing);
  ok &= Resolve(Handle_, "XeloGetOptions", GetOptions, missing);
  ok &= Resolve(Handle_, "XeloGetLastLogicError", GetLastLogicError, missing);
  ok &= Resolve(Handle_, "XeloMaxProtocolSupported", MaxProtocolSupported, missing);
  ok &= Resolve(Handle_, "XeloStarted", Started, missing);
  if (!ok) Error_ = path + " does not export " + missing;
  return ok;
}

std::string DefaultLibraryPath() {
  char self[PATH_MAX];
  // readlink adds no terminator, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    std::string beside = dir + "libXeloViki.so";
    if (access(beside.c_str(), R_OK) == 0) return beside;
  }
  // Given this bare name, Load tries the current folder first, then the loader's search path.
  return "libXeloViki.so";
}

}  // namespace host
