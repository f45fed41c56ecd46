// The end of a simulator's paper tape file, for the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace srv {

struct TTapeTail {
  bool Exists = false;  // a regular file is there
  uint64_t Size = 0;    // the file's size in bytes
  uint64_t Offset = 0;  // where Text starts in the file
  std::string Text;     // whole lines, at most maxBytes
};

// The last maxBytes of the file at path, starting at a line (the partial
// first line of the window is dropped). Only a regular file is read.
TTapeTail ReadTapeTail(const std::string& path, size_t maxBytes);

}  // namespace srv
