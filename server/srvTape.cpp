#include "srvTape.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace srv {

TTapeTail ReadTapeTail(const std::string& path, size_t maxBytes) {
  TTapeTail tail;
  // Non-blocking: a FIFO put in the file's place must not hold the request.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return tail;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return tail;
  }
  tail.Exists = true;
  tail.Size = static_cast<uint64_t>(st.st_size);
  tail.Offset = tail.Size > maxBytes ? tail.Size - maxBytes : 0;
  tail.Text.resize(static_cast<size_t>(tail.Size - tail.Offset));
  size_t got = 0;
  while (got < tail.Text.size()) {
    const ssize_t n = pread(fd, &tail.Text[got], tail.Text.size() - got, static_cast<off_t>(tail.Offset + got));
    if (n <= 0) break;  // the file shrank meanwhile, or a read error: what was read stands
    got += static_cast<size_t>(n);
  }
  close(fd);
  tail.Text.resize(got);
  if (tail.Offset > 0) {
    // The window starts inside a line: it starts after that line instead.
    size_t cut = tail.Text.find('\n');
    if (cut != std::string::npos) {
      ++cut;
    } else {
      // One long line: at least no broken UTF-8 character at the start.
      cut = 0;
      while (cut < tail.Text.size() && (static_cast<unsigned char>(tail.Text[cut]) & 0xC0) == 0x80) ++cut;
    }
    tail.Text.erase(0, cut);
    tail.Offset += cut;
  }
  return tail;
}

}  // namespace srv
