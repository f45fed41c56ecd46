#pragma once
// Files for tests: a private temporary folder, removed at the end (or kept
// when the test failed, for a look at what it left), and whole-file reads
// and writes. Every test and benchmark that needs a folder of its own takes
// it from here.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace support {

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What becomes of a folder when its helper goes.
enum class TKeep {
  Never,     // removed with its content
  OnFailure  // kept when the running test has failed (`failed` of the constructor says how to ask)
};

// A fresh folder under the system's temporary folder:
// "<tmp>/<prefix>_<pid>_<n>", or "<tmp>/<prefix>_<pid>/<name>" when a name
// is given (a test's own name keeps what it leaves findable). A folder of
// that name left by an earlier run is emptied first.
class TTempDir {
 public:
  using TFailed = bool (*)();

  explicit TTempDir(std::string_view prefix = "xelo_test", std::string_view name = {}, TFailed failed = nullptr)
      : failed_(failed) {
    static std::atomic<int> counter{0};
    const std::string process = std::string(prefix) + "_" + std::to_string(::getpid());
    path_ = std::filesystem::temp_directory_path();
    path_ /= name.empty() ? process + "_" + std::to_string(counter++) : process;
    if (!name.empty()) {
      path_ /= std::string(name);
      shared_ = path_.parent_path();
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_, ec);
  }
  ~TTempDir() {
    if (failed_ && failed_()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    // The process's folder of named ones goes with the last of them (a
    // folder with something in it stays).
    if (!shared_.empty()) std::filesystem::remove(shared_, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Dir() const { return path_; }
  // The folder, or with a name the path of `name` inside it.
  std::string Path(const std::string& name = {}) const { return name.empty() ? path_.string() : File(name); }
  // The path of `name` inside the folder.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes `bytes` to `name` inside the folder and gives its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = File(name);
    WriteFile(path, bytes);
    return path;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path shared_;  // "<tmp>/<prefix>_<pid>" of a named folder
  TFailed failed_;
};

}  // namespace support
