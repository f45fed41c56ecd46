/*
 * Binds the driver's exported functions to typed pointers at run time and turns its result codes
 * into names. Load must return true before a pointer is called, and the pointers die with the
 * object, whose destructor closes the library.
 */
#include "srvDriver.h"

#include <dlfcn.h>

namespace srv {

TDriverLibrary::~TDriverLibrary() {
  if (handle_) dlclose(handle_);
}

bool TDriverLibrary::Load(const std::string& path, std::string& error) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error = "cannot load the driver " + path + ": " + (why ? why : "unknown error");
    return false;
  }
  bool ok = true;
  // Goes on after a missing function but keeps the first name in error. The handle stays open on
  // failure until the destructor closes it.
  auto resolve = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle_, name));
    if (!fn) {
      if (ok) error = "the driver " + path + " has no function " + name;
      ok = false;
    }
  };
  resolve(Init, "XeloInit");
  resolve(Done, "XeloDone");
  resolve(GetStatus, "XeloGetStatus");
  resolve(FiscalDocument, "XeloFiscalDocument");
  resolve(UnfiscalPrint, "XeloUnfiscalPrint");
  resolve(CustomerDisplay, "XeloCustomerDisplay");
  resolve(Program, "XeloProgram");
  resolve(OpenDrawer, "XeloOpenDrawer");
  resolve(MenuOperation, "XeloMenuOperation");
  resolve(GetLastLogicError, "XeloGetLastLogicError");
  resolve(MaxProtocolSupported, "XeloMaxProtocolSupported");
  return ok;
}

const char* ResultName(int code) {
  // The header's list expands to one case per code, so new codes there get their names here
  // without an edit.
  switch (code) {
#define XELO_RESULT_NAME_(name, number) \
  case number: return #name;
    XELO_RESULT_LIST(XELO_RESULT_NAME_)
#undef XELO_RESULT_NAME_
  }
  return "Unknown";
}

}  // namespace srv
