/*
 * Moves whole files in binary mode, so bytes pass unchanged, and ties a temporary directory to an
 * object's lifetime. Stream errors are not reported: a file that cannot be opened reads as empty.
 * Paths from TTempDir are valid only while it lives.
 */
#pragma once
// Small file helpers for tests: a private temporary folder removed at the
// end, and whole-file reads and writes.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testfiles {

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class TTempDir {
 public:
  TTempDir() {
    // The process id separates parallel test runs, the counter separates objects within one.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("xelo_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Clears leftovers of an earlier process that had the same id.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TTempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string Path() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testfiles
