#pragma once
// The driver module: its file name, its version information and the module
// that contains a code address.
#include <cstdint>
#include <string>

namespace pf {

// Full path of the module (shared library or DLL) this code is linked into.
std::string ModuleFileName();
// The module handle passed to host callbacks.
void* ModuleHandle();

struct TVersionInfo {
  bool HasFixed = false;
  int Major = 0, Minor = 0, Release = 0, Build = 0;
};
// Version numbers of a module file. On Windows the VERSIONINFO resource; on
// POSIX the numbers compiled into this module (only for this module's path).
bool ReadVersionInfo(const std::string& path, TVersionInfo& out);
// A version string by its key "StringFileInfo\\LLLLCCCC\\Name", raw bytes in
// the code page of the key.
bool ReadVersionString(const std::string& path, const std::string& key, std::string& out);

// The module containing an address: its base and full path. False when the
// address is in no module.
bool ModuleOfAddress(const void* address, uintptr_t& base, std::string& path);

}  // namespace pf
