/*
 * Walks an address range region by region and stops at the first region that fails the test; an
 * empty range passes.
 */
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "platform/win32/pfPages.h"

namespace pf {

bool PagesAllow(const void* address, size_t size, unsigned long protections) {
  uintptr_t p = reinterpret_cast<uintptr_t>(address);
  const uintptr_t end = p + size;
  if (end < p) return false;
  // One answer covers every page of a region alike.
  while (p < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(p), &info, sizeof info) != sizeof info) return false;
    // PAGE_GUARD comes on top of an access flag, so a match with protections alone would let a
    // guard page through.
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) || !(info.Protect & protections))
      return false;
    const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    // Each round must move forward, or the loop would not end.
    if (regionEnd <= p) return false;
    p = regionEnd;
  }
  return true;
}

}  // namespace pf
