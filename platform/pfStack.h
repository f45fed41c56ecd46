#pragma once
// Walking the call stack for crash dumps: return addresses of the current
// stack or of a chain of saved frame pointers, and a safe readability test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pf {

// Return addresses of the calling thread's stack, innermost first, without the
// `skip` innermost frames of the caller; at most `maxFrames`.
std::vector<uintptr_t> CurrentStack(int skip, int maxFrames);

// Return addresses found by following saved frame pointers from `frame` (the
// frame pointer of the failing code). Stops at once when a frame pointer is not
// readable, lies outside the user address range or is misaligned, and when the
// chain does not grow towards the stack's base; never faults.
std::vector<uintptr_t> FrameChain(const void* frame, int maxFrames);

// Whether `size` bytes at `address` can be read without a fault.
bool IsReadable(const void* address, size_t size);

// The frame pointer of the caller's frame.
#if defined(__GNUC__)
#  define PF_CURRENT_FRAME() __builtin_frame_address(0)
#else
#  define PF_CURRENT_FRAME() nullptr
#endif

// Readable name of a C++ type from its type_info name.
std::string DemangleTypeName(const char* mangled);

}  // namespace pf
