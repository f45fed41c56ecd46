/*
 * Finds the log file the driver writes for one instance and cuts out what a single call added to
 * it. Setup comes first, since the folders and the file name stem it stores are used by the rest
 * of the class. Begin then records the newest file and its size before a call, and End reads from
 * that point afterwards, polling because the log lags behind. DefaultedFields picks field names
 * out of such text and needs no watcher.
 */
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
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
  std::string lib = library;
  char real[PATH_MAX];
  if (realpath(library.c_str(), real)) lib = real;
  LibraryDir_ = lib.find('/') == std::string::npos ? "./" : lib.substr(0, lib.rfind('/') + 1);
  Folder_ = folder;
  std::string bare = lib.substr(lib.rfind('/') + 1);
  if (bare.find('.') != std::string::npos) bare.erase(bare.find('.'));
  // For a library file libXeloViki.so.2 and instance 1 the stem is libXeloViki_1_, everything from
  // the first dot being dropped. The closing underscore keeps files of instance 10 out of the
  // search for instance 1.
  Stem_ = bare + "_" + std::to_string(instance) + "_";
}

std::string TLogWatch::LogDir() const {
  if (Folder_.empty() || !IsFolder(Folder_)) return LibraryDir_;
  return Folder_.back() == '/' ? Folder_ : Folder_ + "/";
}

std::string TLogWatch::CurrentFile() const {
  if (Stem_.empty()) return {};
  // Daily and rotated files: <module>_<instance>_<date>[_<time>].log
  const std::string pattern = LogDir() + Stem_ + "*.log";
  glob_t g{};
  std::string newest;
  struct timespec best {};
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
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

std::string TLogWatch::Where() const {
  const std::string dir = LogDir();
  const bool writable = access(dir.c_str(), W_OK | X_OK) == 0;
  std::string file = CurrentFile();
  // The log is written behind the calls: give the first lines a moment.
  for (int i = 0; writable && file.empty() && i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    file = CurrentFile();
  }
  std::string where;
  if (!file.empty())
    where = file;
  else if (!writable)
    where = "none written, the folder " + dir + " is not writable";
  else
    where = "none written in " + dir;
  if (!Folder_.empty() && !IsFolder(Folder_))
    where += " (the logs folder " + Folder_ + " could not be made; the log goes beside the library)";
  return where;
}

void TLogWatch::Begin() {
  File_ = CurrentFile();
  Offset_ = File_.empty() ? 0 : FileSize(File_);
}

std::string TLogWatch::End(const std::string& operation) {
  const std::string marker = "exit Xelo." + operation;
  std::string text;
  // At most 100 rounds of 20 ms, about two seconds of waiting; after that the text read so far is
  // returned without the marker.
  for (int i = 0; i < 100; ++i) {
    std::string now = CurrentFile();
    // The stored offset holds only for the file seen by Begin. A file that has become the newest
    // since then is read from its start.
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
    // Accepts a name only if it is not empty and sits on the same line as the tail; npos, when no
    // newline follows, is larger than any position and passes. "Status.Cash set default value"
    // gives Cash.
    if (start < at && logText.find('\n', start) > at) names.insert(logText.substr(start, at - start));
  }
  return names;
}

}  // namespace host
