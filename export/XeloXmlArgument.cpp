#include "export/XeloXmlArgument.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// No file system accepts longer names; XML text of that size is not looked up.
constexpr size_t kMaxPathLength = 4096;

bool ReadWholeFile(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Lines end at CR LF, LF or CR; every line, the last one too, gets CR LF.
std::string JoinLinesCrLf(const std::string& raw) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 16 + 2);
  size_t i = 0;
  while (i < raw.size()) {
    const size_t end = raw.find_first_of("\r\n", i);
    if (end == std::string::npos) {
      out.append(raw, i, std::string::npos);
      out += "\r\n";
      break;
    }
    out.append(raw, i, end - i);
    out += "\r\n";
    i = end + 1;
    if (raw[end] == '\r' && i < raw.size() && raw[i] == '\n') ++i;
  }
  return out;
}
}  // namespace

std::string LoadXmlArgument(const char* argument) {
  if (!argument) return std::string();
  const size_t length = std::strlen(argument);
  if (length == 0 || length > kMaxPathLength) return std::string(argument, length);
  std::string given(argument, length);
  std::string raw;
  try {
    // The host passes names in the system's narrow encoding.
    const fs::path file(given);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return given;
    // A file that exists but cannot be read leaves the argument as it is:
    // the device then reports unreadable XML instead of the host crashing.
    if (!ReadWholeFile(file, raw)) return given;
  } catch (const std::exception&) {
    return given;  // not representable as a file name
  }
  return JoinLinesCrLf(raw);
}
