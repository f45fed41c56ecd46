#include "srvRegisterStatus.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "hostkit/hkRecords.h"

namespace srv {

void TShiftClock::Observe(int state, int64_t shiftNumber, int64_t now) {
  if (state == 0) {
    openedAt_.reset();
    exact_ = false;
  } else if (!openedAt_ || shiftNumber != number_) {
    // Seen closed, or another shift than the one seen open: it opened since
    // the last look. At the first look its opening time is unknown.
    exact_ = state_ != -1 && state != 2;
    openedAt_ = now;
  }
  state_ = state;
  number_ = shiftNumber;
}

std::optional<int64_t> TShiftClock::Age(int64_t now) const {
  if (!openedAt_) return std::nullopt;
  int64_t age = now > *openedAt_ ? now - *openedAt_ : 0;
  // The register itself says the shift is older than a day.
  if (state_ == 2 && age < 86400) age = 86400;
  return age;
}

int64_t OfdAgeSeconds(const XeloDateTime& oldest, int64_t nowLocal) {
  const int64_t at = hostkit::LocalSeconds(oldest);
  return nowLocal > at ? nowLocal - at : 0;
}

int64_t LocalNow() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return static_cast<int64_t>(now) + local.tm_gmtoff;
}

const char* PaperState(int32_t paperStatus) {
  if (paperStatus & 0x01) return "out";
  if (paperStatus & 0x02) return "low";
  if (paperStatus & 0x04) return "door_open";
  if (paperStatus & 0x80) return "error";
  return "ok";
}

namespace {

// The model named by the last start-up line in text, empty when none.
std::string ModelInText(const std::string& text) {
  static const std::string kLine = "Модель ККТ";
  static const std::string kAssumed = "СЧИТАЕМ, ЧТО: ";
  static const std::string kRead = "Модель ККТ: ";
  const size_t at = text.rfind(kLine);
  if (at == std::string::npos) return {};
  const size_t end = text.find_first_of("\r\n", at);
  const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  size_t from = line.find(kAssumed);
  if (from != std::string::npos) {
    from += kAssumed.size();
  } else if (line.compare(0, kRead.size(), kRead) == 0) {
    from = kRead.size();
  } else {
    return {};
  }
  std::string model = line.substr(from);
  while (!model.empty() && (model.back() == ' ' || model.back() == '\t')) model.pop_back();
  return model.size() <= 64 ? model : std::string();
}

std::string ReadPart(const std::filesystem::path& file, uintmax_t offset, size_t bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  std::string out(bytes, '\0');
  in.read(out.data(), static_cast<std::streamsize>(bytes));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

}  // namespace

std::string ModelFromLog(const std::string& folder, int32_t instance) {
  namespace fs = std::filesystem;
  if (folder.empty()) return {};
  std::error_code ec;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) inside the string
  // concatenation "_" + text + "_".
  std::string mark = "_";
  mark += std::to_string(instance);
  mark += '_';
  fs::path newest;
  fs::file_time_type newestTime{};
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0 || name.find(mark) == std::string::npos)
      continue;
    const auto t = it->last_write_time(ec);
    if (ec) continue;
    if (newest.empty() || t > newestTime) {
      newest = it->path();
      newestTime = t;
    }
  }
  if (newest.empty()) return {};
  const uintmax_t size = fs::file_size(newest, ec);
  if (ec) return {};
  // The latest start of the instance is near the end; every file also
  // begins with a copy of the start-up block.
  constexpr uintmax_t kTail = 1 << 20, kHead = 256 << 10;
  std::string model = ModelInText(ReadPart(newest, size > kTail ? size - kTail : 0, kTail));
  if (model.empty() && size > kTail) model = ModelInText(ReadPart(newest, 0, kHead));
  return model;
}

}  // namespace srv
