#include <cxxabi.h>
#include <execinfo.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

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

std::string DemangleTypeName(const char* mangled) {
  if (!mangled) return std::string();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace pf
