// The frame-pointer walk shared by every platform: each frame starts with the
// caller's saved frame pointer followed by the return address.
#include "platform/pfStack.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace pf {

std::vector<uintptr_t> FrameChain(const void* frame, int maxFrames) {
  std::vector<uintptr_t> out;
  uintptr_t fp = reinterpret_cast<uintptr_t>(frame);
  constexpr uintptr_t kLowest = 0x10000;
  // A 32-bit process never has a frame in the top 64 KiB.
  constexpr uintptr_t kHighest = sizeof(void*) == 4 ? uintptr_t(0xFFFEFFFFu) : ~uintptr_t(0) - 0xFFFF;
  if (fp < kLowest || fp > kHighest || !IsReadable(frame, 2 * sizeof(void*))) return out;
  while (static_cast<int>(out.size()) < maxFrames && fp % sizeof(void*) == 0) {
    const uintptr_t* slot = reinterpret_cast<const uintptr_t*>(fp);
    if (!IsReadable(slot, 2 * sizeof(void*))) break;
    const uintptr_t next = slot[0];
    const uintptr_t ret = slot[1];
    if (ret == 0) break;
    out.push_back(ret);
    if (next <= fp || next > kHighest) break;
    fp = next;
  }
  return out;
}

std::string DemangleTypeName(const char* mangled) {
  if (!mangled) return std::string();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace pf
