#pragma once
// What the system says of a range of this process's memory, for the Win32
// implementations of the platform facilities.
#include <cstddef>

namespace pf {

// Whether every page of the range is committed, is no guard page and has one
// of `protections` (PAGE_… flags): asked of VirtualQuery region by region,
// without touching the memory. False for a range that wraps around.
bool PagesAllow(const void* address, size_t size, unsigned long protections);

}  // namespace pf
