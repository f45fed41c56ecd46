/*
 * Captures the return addresses of the calling thread's stack and tells whether a memory range can
 * be read, asking the system about the pages instead of touching them.
 */
#include <windows.h>

#include "platform/pfStack.h"
#include "platform/win32/pfPages.h"

namespace pf {

std::vector<uintptr_t> CurrentStack(int skip, int maxFrames) {
  if (skip < 0) skip = 0;
  if (maxFrames < 1) return {};
  std::vector<void*> raw(static_cast<size_t>(maxFrames));
  // One more for this function's own frame.
  const USHORT n = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(maxFrames), raw.data(),
                                            nullptr);
  std::vector<uintptr_t> out;
  for (USHORT i = 0; i < n; ++i) out.push_back(reinterpret_cast<uintptr_t>(raw[i]));
  return out;
}

bool IsReadable(const void* address, size_t size) {
  // PagesAllow accepts an empty range, so null and size 0 are turned down here first.
  if (!address || size == 0) return false;
  return PagesAllow(address, size,
                    PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                        PAGE_EXECUTE_WRITECOPY);
}

}  // namespace pf
