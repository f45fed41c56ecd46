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
  value = std::strtoll(text.c_str(), &end, 0);
  return *end == 0;
}

TScratch::TScratch() {
  char pattern[] = "/tmp/xelo-host-XXXXXX";
  if (mkdtemp(pattern)) Path = pattern;
}

TScratch::~TScratch() {
  std::error_code ec;
  if (!Path.empty()) std::filesystem::remove_all(Path, ec);
}

}  // namespace host
