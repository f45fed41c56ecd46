// The register's paper tape: the lines printed, kept in memory (at most
// Limit of them) and, when a file is open, appended to it as they come.
// Not locked itself: the simulator's lock guards it, as the register prints
// while it executes a command under that lock.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace sim {

class TTape {
 public:
  explicit TTape(size_t limit = 0) : Limit(limit) {}  // 0 = keep every line
  TTape(const TTape&) = delete;
  TTape& operator=(const TTape&) = delete;
  ~TTape() { Close(); }

  bool Open(const std::string& path, std::string* error);  // "-" = standard output, "" = memory only
  void Close();
  void Print(const std::string& line);  // one printed line, UTF-8
  std::vector<std::string> Lines() const;
  std::string Text() const;  // lines joined, each ending in '\n'
  void Clear();              // tear off what is in memory

 private:
  size_t Limit;
  std::deque<std::string> Kept;
  FILE* File = nullptr;
  bool Owned = false;
};

}  // namespace sim
