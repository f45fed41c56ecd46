/*
 * Asks the dynamic loader which module holds a given address, and finds its own module by passing
 * the address of a function in it. Version queries are answered from compiled-in constants, and
 * only when the path equals the result of ModuleFileName exactly.
 */
#include <dlfcn.h>

#include <cstdio>

#include "platform/pfModule.h"
#include "xeloVersion.h"

namespace pf {
namespace {
// Internal linkage ties this address to this module.
void Anchor() {}
}  // namespace

std::string ModuleFileName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Anchor), &info) && info.dli_fname) {
    char resolved[4096];
    // The loader's name may be relative or a link; it is used as it is when it cannot be resolved.
    if (realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
  }
  return "XeloViki";
}

void* ModuleHandle() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Anchor), &info)) return info.dli_fbase;
  return nullptr;
}

bool ReadVersionInfo(const std::string& path, TVersionInfo& out) {
  if (path != ModuleFileName()) return false;
  out.HasFixed = true;
  out.Major = XELO_FILE_VERSION_MAJOR;
  out.Minor = XELO_FILE_VERSION_MINOR;
  out.Release = XELO_FILE_VERSION_RELEASE;
  out.Build = XELO_FILE_VERSION_BUILD;
  return true;
}

bool ReadVersionString(const std::string& path, const std::string& key, std::string& out) {
  // The compiled-in description is plain ASCII, valid in every code page; it
  // is stored under the first key a reader tries.
  if (path != ModuleFileName()) return false;
  if (key == "StringFileInfo\\041904E3\\FileDescription") {
    out = XELO_FILE_DESCRIPTION;
    return true;
  }
  return false;
}

// The path is the loader's own, unresolved, so it can differ from ModuleFileName for the same
// module.
bool ModuleOfAddress(const void* address, uintptr_t& base, std::string& path) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fbase) return false;
  base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  path = info.dli_fname ? info.dli_fname : "";
  return true;
}

}  // namespace pf
