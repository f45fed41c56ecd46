/*
 * Printed lines go to a bounded queue in memory and, while a stream is set, to that stream too.
 * Closing the stream leaves the queue as it was.
 */
#include "sim/simTape.h"

#include <cerrno>
#include <cstring>

namespace sim {

bool TTape::Open(const std::string& path, std::string* error) {
  if (path == "-") {
    // Owned stays false, so Close lets go of stdout without closing it.
    File = stdout;
  } else if (!path.empty()) {
    File = std::fopen(path.c_str(), "a");
    if (!File) {
      if (error) *error = "tape " + path + ": " + std::strerror(errno);
      return false;
    }
    Owned = true;
  }
  return true;
}

void TTape::Close() {
  if (File && Owned) std::fclose(File);
  File = nullptr;
  Owned = false;
}

void TTape::Print(const std::string& line) {
  Kept.push_back(line);
  // A limit of 0 skips the trimming.
  if (Limit && Kept.size() > Limit) Kept.pop_front();
  if (File) {
    std::fputs(line.c_str(), File);
    std::fputc('\n', File);
    std::fflush(File);
  }
}

std::vector<std::string> TTape::Lines() const { return {Kept.begin(), Kept.end()}; }

std::string TTape::Text() const {
  std::string text;
  for (const auto& line : Kept) text += line + "\n";
  return text;
}

void TTape::Clear() { Kept.clear(); }

}  // namespace sim
