/*
 * Helpers for files, argument texts and folders that report failure through return values or an
 * empty path; the std::filesystem calls take an error_code so that a file-system error does not
 * throw.
 */
#include "tools/hostFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace host {

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

bool ReadableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

bool IsXmlText(const std::string& arg) {
  size_t at = arg.find_first_not_of(" \t\r\n");
  return at != std::string::npos && (arg[at] == '<' || arg.compare(at, 3, "\xEF\xBB\xBF") == 0);
}

bool ParseInt(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose the notation: "0x10" gives 16, "010" gives 8.
  value = std::strtoll(text.c_str(), &end, 0);
  return *end == 0;
}

std::string UserLogFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  if (state && state[0] == '/') base = state;
  else if (home && home[0] == '/') base = std::string(home) + "/.local/state";
  if (!base.empty()) {
    std::error_code ec;
    const std::string folder = base + "/xelo-host";
    std::filesystem::create_directories(folder, ec);
    // create_directories returns false for a folder that already exists, so ec is tested instead.
    if (!ec && access(folder.c_str(), W_OK | X_OK) == 0) return folder;
  }
  std::error_code ec;
  const std::string here = std::filesystem::current_path(ec).string();
  return ec ? std::string(".") : here;
}

TScratch::TScratch() {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/xelo-host-XXXXXX";
  if (mkdtemp(pattern)) Path = pattern;
}

TScratch::~TScratch() {
  std::error_code ec;
  // The error code keeps a failed removal from throwing out of the destructor.
  if (!Path.empty()) std::filesystem::remove_all(Path, ec);
}

}  // namespace host
