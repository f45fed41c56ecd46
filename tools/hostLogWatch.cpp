#include "tools/hostLogWatch.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace host {

namespace {
int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

std::string ReadFrom(const std::string& path, int64_t offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(offset);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

void TLogWatch::Setup(const std::string& folder, const std::string& library, int32_t instance) {
  std::string dir = folder;
  std::string lib = library;
  char real[PATH_MAX];
  if (realpath(library.c_str(), real)) lib = real;
  if (dir.empty()) dir = lib.find('/') == std::string::npos ? "." : lib.substr(0, lib.rfind('/'));
  std::string bare = lib.substr(lib.rfind('/') + 1);
  if (bare.find('.') != std::string::npos) bare.erase(bare.find('.'));
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // Daily and rotated files: <module>_<instance>_<date>[_<time>].log
  Pattern_ = dir + bare + "_" + std::to_string(instance) + "_*.log";
}

std::string TLogWatch::CurrentFile() const {
  if (Pattern_.empty()) return {};
  glob_t g{};
  std::string newest;
  struct timespec best {};
  if (glob(Pattern_.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      struct stat st;
      if (stat(g.gl_pathv[i], &st) != 0) continue;
      if (newest.empty() || st.st_mtim.tv_sec > best.tv_sec ||
          (st.st_mtim.tv_sec == best.tv_sec && st.st_mtim.tv_nsec > best.tv_nsec)) {
        newest = g.gl_pathv[i];
        best = st.st_mtim;
      }
    }
  }
  globfree(&g);
  return newest;
}

void TLogWatch::Begin() {
  File_ = CurrentFile();
  Offset_ = File_.empty() ? 0 : FileSize(File_);
}

std::string TLogWatch::End(const std::string& operation) {
  const std::string marker = "exit Xelo." + operation;
  std::string text;
  for (int i = 0; i < 100; ++i) {
    std::string now = CurrentFile();
    if (!now.empty()) text = ReadFrom(now, now == File_ ? Offset_ : 0);
    if (text.find(marker) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}

std::set<std::string> DefaultedFields(const std::string& logText) {
  std::set<std::string> names;
  const std::string head = "Status.", tail = " set default value";
  for (size_t at = logText.find(tail); at != std::string::npos; at = logText.find(tail, at + 1)) {
    size_t start = logText.rfind(head, at);
    if (start == std::string::npos) continue;
    start += head.size();
    if (start < at && logText.find('\n', start) > at) names.insert(logText.substr(start, at - start));
  }
  return names;
}

}  // namespace host
