/*
 * Opens the driver library with dlopen, binds its exports by name to typed function pointers and
 * drops the handle with the object. Load has to succeed before a pointer is called, and no pointer
 * may be called after its TDriver is gone. DefaultLibraryPath supplies a path that Load can take.
 */
#include "hostkit/hkDriver.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace hostkit {

TDriver::~TDriver() {
  if (Handle_) dlclose(Handle_);
}

namespace {
// Resolves one export; a missing one is added to `missing`.
template <class F>
void Resolve(void* handle, const char* name, F& target, std::string& missing) {
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    // Names are joined, so one failed load reports every absent export at once.
    if (!missing.empty()) missing += ", ";
    missing += name;
    return;
  }
  target = reinterpret_cast<F>(symbol);
}

// A bare name makes dlopen search the loader's path, never the current folder.
std::string OpenName(const std::string& path, TSearch search) {
  const bool bare = path.find('/') == std::string::npos;
  // The "./" puts a slash into the name, which makes dlopen open that very file instead of
  // searching.
  if (search == TSearch::CurrentFolderFirst && bare && access(path.c_str(), F_OK) == 0) return "./" + path;
  return path;
}
}  // namespace

bool TDriver::Load(const std::string& path, TSearch search) {
  // A handle left by a load that found exports missing counts too, so another try needs a new
  // object.
  if (Handle_) {
    Error_ = "the driver is loaded already from " + Path_;
    return false;
  }
  Path_ = path;
  Error_.clear();
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
  // driver's symbols from serving libraries loaded afterwards.
  Handle_ = dlopen(OpenName(path, search).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle_) {
    const char* why = dlerror();
    Error_ = "cannot load the driver " + path + ": " + (why ? why : "unknown error");
    return false;
  }
  std::string missing;
  Resolve(Handle_, "XeloInit", Init, missing);
  Resolve(Handle_, "XeloInitXML", InitXML, missing);
  Resolve(Handle_, "XeloDone", Done, missing);
  Resolve(Handle_, "XeloGetStatus", GetStatus, missing);
  Resolve(Handle_, "XeloFiscalDocument", FiscalDocument, missing);
  Resolve(Handle_, "XeloUnfiscalPrint", UnfiscalPrint, missing);
  Resolve(Handle_, "XeloCustomerDisplay", CustomerDisplay, missing);
  Resolve(Handle_, "XeloProgram", Program, missing);
  Resolve(Handle_, "XeloOpenDrawer", OpenDrawer, missing);
  Resolve(Handle_, "XeloGetZReportData", GetZReportData, missing);
  Resolve(Handle_, "XeloMenuOperation", MenuOperation, missing);
  Resolve(Handle_, "XeloGetOptions", GetOptions, missing);
  Resolve(Handle_, "XeloGetLastLogicError", GetLastLogicError, missing);
  Resolve(Handle_, "XeloMaxProtocolSupported", MaxProtocolSupported, missing);
  Resolve(Handle_, "XeloStarted", Started, missing);
  if (missing.empty()) return true;
  Error_ = path + " does not export " + missing;
  return false;
}

std::string DefaultLibraryPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink writes no terminating zero, so the string is built from the returned length.
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    // Keeps the slash: "/opt/app/host" becomes "/opt/app/".
    dir.erase(dir.rfind('/') + 1);
    std::string beside = dir + "libXeloViki.so";
    if (access(beside.c_str(), R_OK) == 0) return beside;
  }
  return "libXeloViki.so";
}

}  // namespace hostkit
