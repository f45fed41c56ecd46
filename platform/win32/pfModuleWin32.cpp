/*
 * Locates the module this code is linked into, or the one that holds a given address, and reads
 * version resources from files. A module is found by an address inside its image, so the answer
 * for this code is its own library even when a host program loaded it. The version readers load a
 * file's whole version resource into a local buffer and query that. A query yields a pointer into
 * the buffer, so the values are copied out before the function returns.
 */
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/pfCodePage.h"
#include "platform/pfModule.h"

namespace pf {
namespace {

// Serves only as an address inside this module for ModuleOf.
void Anchor() {}

std::wstring Wide(const std::string& utf8) {
  const std::u16string w = Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string Narrow(const wchar_t* text, size_t length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// The reference count stays as it was, so the caller must not free the handle, and holding it does
// not keep the module loaded.
HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return nullptr;
  return module;
}

std::string FileNameOf(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A cut name gives n equal to the buffer size, so only a smaller n is a whole name. The sizes
    // run 260, 520 and so on up to 16640; the next, 33280, is past the limit and ends in an empty
    // name.
    if (n < buffer.size()) return Narrow(buffer.data(), n);
    buffer.resize(buffer.size() * 2);  // the name was cut; try a larger buffer
    if (buffer.size() > 32768) return std::string();
  }
}

// The whole version resource of a file.
bool LoadVersionBlock(const std::string& path, std::vector<unsigned char>& block) {
  const std::wstring file = Wide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return false;
  block.resize(size);
  return GetFileVersionInfoW(file.c_str(), 0, size, block.data()) != 0;
}

}  // namespace

std::string ModuleFileName() {
  const std::string name = FileNameOf(ModuleOf(reinterpret_cast<const void*>(&Anchor)));
  return name.empty() ? std::string("XeloViki.dll") : name;
}

void* ModuleHandle() { return ModuleOf(reinterpret_cast<const void*>(&Anchor)); }

bool ReadVersionInfo(const std::string& path, TVersionInfo& out) {
  std::vector<unsigned char> block;
  if (!LoadVersionBlock(path, block)) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  out.HasFixed = true;
  // Each DWORD packs two 16-bit numbers: 0x00020005 gives Major 2 and Minor 5.
  out.Major = HIWORD(fixed->dwFileVersionMS);
  out.Minor = LOWORD(fixed->dwFileVersionMS);
  out.Release = HIWORD(fixed->dwFileVersionLS);
  out.Build = LOWORD(fixed->dwFileVersionLS);
  return true;
}

bool ReadVersionString(const std::string& path, const std::string& key, std::string& out) {
  // The key's block name ends in the code page: "StringFileInfo\LLLLCCCC\Name".
  unsigned language = 0, codePage = 0;
  // With 040904E3 as the block name, language is 0x0409 and codePage is 0x04E3, which is 1251.
  if (std::sscanf(key.c_str(), "StringFileInfo\\%4x%4x\\", &language, &codePage) != 2) return false;
  std::vector<unsigned char> block;
  if (!LoadVersionBlock(path, block)) return false;
  const std::wstring wideKey = L"\\" + Wide(key);
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), wideKey.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return false;
  while (length > 0 && value[length - 1] == L'\0') --length;
  out = Utf8ToCodePage(Narrow(value, length), static_cast<int>(codePage));
  return true;
}

bool ModuleOfAddress(const void* address, uintptr_t& base, std::string& path) {
  HMODULE module = ModuleOf(address);
  if (!module) return false;
  base = reinterpret_cast<uintptr_t>(module);
  path = FileNameOf(module);
  return true;
}

}  // namespace pf
