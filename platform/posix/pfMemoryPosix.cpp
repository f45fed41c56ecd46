// The bytes go through a pipe: read() into memory the process cannot write
// returns EFAULT where a plain store would raise SIGSEGV.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pfMemory.h"

namespace pf {
namespace {

// A pipe of its own for each copy: no state shared between threads, and a
// failed copy leaves no bytes behind for the next one.
class TPipe {
 public:
  TPipe() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~TPipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  bool Ok() const { return fds_[0] >= 0; }
  int ReadEnd() const { return fds_[0]; }
  int WriteEnd() const { return fds_[1]; }

 private:
  int fds_[2];
};

std::string Reason(int error, const void* destination, size_t size) {
  char where[64];
  std::snprintf(where, sizeof where, " (%zu bytes at %p)", size, destination);
  return std::strerror(error) + std::string(where);
}

}  // namespace

bool CopyToHostMemory(void* destination, const void* source, size_t size, std::string& error) {
  error.clear();
  if (size == 0) return true;
  TPipe pipe;
  if (!pipe.Ok()) {
    error = Reason(errno, destination, size);
    return false;
  }
  auto* to = static_cast<char*>(destination);
  const auto* from = static_cast<const char*>(source);
  size_t done = 0;
  while (done < size) {
    // The pipe is empty here: what write() takes at once (up to the pipe's
    // capacity) is read back whole before the next piece.
    ssize_t chunk = write(pipe.WriteEnd(), from + done, size - done);
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk <= 0) {
      error = Reason(chunk < 0 ? errno : EIO, destination, size);
      return false;
    }
    for (ssize_t got = 0; got < chunk;) {
      const ssize_t n = read(pipe.ReadEnd(), to + done + got, static_cast<size_t>(chunk - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = Reason(n < 0 ? errno : EIO, destination, size);
        return false;
      }
      got += n;
    }
    done += static_cast<size_t>(chunk);
  }
  return true;
}

}  // namespace pf
