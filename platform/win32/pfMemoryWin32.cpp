// Whether the host's memory can be written is asked of the system page by
// page (VirtualQuery) before the copy: a committed page whose protection
// allows writing, and no guard page. Structured exception handling is not
// used, so the check is the same under every compiler.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/pfMemory.h"
#include "platform/win32/pfSystemMessage.h"

namespace pf {
namespace {

bool Writable(const MEMORY_BASIC_INFORMATION& info) {
  if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
  return (info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

std::string Reason(const void* destination, size_t size) {
  char at[32];
  std::snprintf(at, sizeof at, "%p", destination);
  std::string text = SystemMessageText(ERROR_NOACCESS);
  if (text.empty()) text = "Invalid access to memory location.";
  return text + " (" + std::to_string(size) + " bytes at " + at + ")";
}

}  // namespace

bool CopyToHostMemory(void* destination, const void* source, size_t size, std::string& error) {
  error.clear();
  if (size == 0) return true;
  const auto begin = reinterpret_cast<uintptr_t>(destination);
  const uintptr_t end = begin + size;
  if (end < begin) {
    error = Reason(destination, size);
    return false;
  }
  // Region by region: one answer covers every page of a region alike.
  for (uintptr_t at = begin; at < end;) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == 0 || !Writable(info)) {
      error = Reason(destination, size);
      return false;
    }
    const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (regionEnd <= at) {
      error = Reason(destination, size);
      return false;
    }
    at = regionEnd;
  }
  std::memcpy(destination, source, size);
  return true;
}

}  // namespace pf
