// Interim synchronous log: the line format of the real writer, appended
// straight to the file. Replaced by the queued writer.
#include "common/uLog.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "common/uClock.h"

struct TLog::TImpl {
  std::string file;
  std::mutex lock;
  bool capturing = true;
};

const char* LogLevelTag(int level) {
  switch (level) {
    case -2: return "WRN";
    case -1: return "ALW";
    case 0: return "ERR";
    case 1: return "EXP";
    case 2: return "DEV";
    case 3: return "SER";
    case 4: return "PHY";
    case 5: return "TLK";
    case 6: return "OSF";
    default: return "???";
  }
}

std::string StrFormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string StrFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = StrFormatV(format, args);
  va_end(args);
  return s;
}

TLog::TLog(int32_t number, const std::string& folder, int32_t rotateCount, int64_t rotateSize, int32_t level)
    : impl_(std::make_unique<TImpl>()), number_(number), level_(level < 3 ? 3 : level) {
  impl_->file = (folder.empty() ? std::string(".") : folder) + "/XeloViki" +
                (number >= 0 ? "_" + std::to_string(number) : std::string()) + ".log";
}

TLog::~TLog() = default;

bool TLog::Enabled(int level) const { return level <= (impl_->capturing ? 5 : level_); }

void TLog::Log(int level, const std::string& text) {
  if (!Enabled(level)) return;
  const TLocalTime t = ClockLocalNow();
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d.%02d.%02d %02d:%02d:%02d.%03d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second, t.MSec);
  const std::string line = std::string(stamp) + " [" + LogLevelTag(level) + "] " +
                           std::string(static_cast<size_t>(2 * (level > 0 ? level : 0)), ' ') + text + "\r\n";
  std::lock_guard<std::mutex> g(impl_->lock);
  if (FILE* f = std::fopen(impl_->file.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

void TLog::Logf(int level, const char* format, ...) {
  if (!Enabled(level)) return;
  va_list args;
  va_start(args, format);
  std::string s = StrFormatV(format, args);
  va_end(args);
  Log(level, s);
}

void TLog::EndInitBlock() { impl_->capturing = false; }

std::string TLog::FileName() const { return impl_->file; }
