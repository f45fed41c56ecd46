// Whether the host's memory can be written is asked of the system for every
// page of the range before the copy (VirtualQuery: committed, writable, no
// guard page). No structured exception handling, so the check is the same
// under every compiler.
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/pfMemory.h"
#include "platform/win32/pfPages.h"
#include "platform/win32/pfSystemMessage.h"

namespace pf {

bool CopyToHostMemory(void* destination, const void* source, size_t size, std::string& error) {
  error.clear();
  if (size == 0) return true;
  if (!PagesAllow(destination, size,
                  PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) {
    char at[32];
    std::snprintf(at, sizeof at, "%p", destination);
    error = SystemMessageText(ERROR_NOACCESS);
    if (error.empty()) error = "Invalid access to memory location.";
    error += " (" + std::to_string(size) + " bytes at " + at + ")";
    return false;
  }
  std::memcpy(destination, source, size);
  return true;
}

}  // namespace pf
