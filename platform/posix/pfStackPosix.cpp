#include <execinfo.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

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

namespace {
// Where process_vm_readv is not permitted (some sandboxes), writing the bytes
// into a pipe tells the same: the kernel reports EFAULT instead of faulting.
bool ReadableThroughPipe(const void* address, size_t size) {
  static int fds[2] = {-1, -1};
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  });
  if (fds[1] < 0) return false;
  unsigned char drain[64];
  while (size > 0) {
    const size_t chunk = size < sizeof drain ? size : sizeof drain;
    const ssize_t written = write(fds[1], address, chunk);
    if (written <= 0) return false;
    while (read(fds[0], drain, sizeof drain) > 0) {
    }
    address = static_cast<const unsigned char*>(address) + written;
    size -= static_cast<size_t>(written);
  }
  return true;
}
}  // namespace

bool IsReadable(const void* address, size_t size) {
  if (!address || size == 0) return false;
  // Copying through the kernel reports a bad address instead of faulting.
  unsigned char buffer[64];
  const void* p = address;
  size_t left = size;
  while (left > 0) {
    const size_t chunk = left < sizeof buffer ? left : sizeof buffer;
    iovec local{buffer, chunk};
    iovec remote{const_cast<void*>(p), chunk};
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n < 0 && (errno == EPERM || errno == ENOSYS)) return ReadableThroughPipe(address, size);
    if (n != static_cast<ssize_t>(chunk)) return false;
    p = static_cast<const unsigned char*>(p) + chunk;
    left -= chunk;
  }
  return true;
}

}  // namespace pf
