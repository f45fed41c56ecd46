#include <execinfo.h>
#include <sys/uio.h>
#include <unistd.h>


#include "platform/pfStack.h"

namespace pf {

std::vector<uintptr_t> CurrentStack(int skip, int maxFrames) {
  if (skip < 0) skip = 0;
  if (maxFrames < 1) return {};
  // One more for this function's own frame.
  std::vector<void*> raw(static_cast<size_t>(maxFrames + skip + 1));
  const int n = backtrace(raw.data(), static_cast<int>(raw.size()));
  std::vector<uintptr_t> out;
  for (int i = skip + 1; i < n; ++i) out.push_back(reinterpret_cast<uintptr_t>(raw[static_cast<size_t>(i)]));
  return out;
}

bool IsReadable(const void* address, size_t size) {
  if (!address || size == 0) return false;
  // Copying through the kernel reports a bad address instead of faulting.
  unsigned char buffer[64];
  while (size > 0) {
    const size_t chunk = size < sizeof buffer ? size : sizeof buffer;
    iovec local{buffer, chunk};
    iovec remote{const_cast<void*>(address), chunk};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(chunk)) return false;
    address = static_cast<const unsigned char*>(address) + chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace pf
