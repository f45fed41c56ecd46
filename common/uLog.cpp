#include "common/uLog.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/uClock.h"
#include "common/uCommon.h"
#include "common/uQueuedWriteFile.h"
#include "platform/pfFiles.h"

namespace {
constexpr size_t kBufferSize = 102400;
constexpr int32_t kMinLevel = 3;
constexpr int64_t kMinRotateSize = 104857600;
constexpr int32_t kMinRotateCount = 30;
constexpr int64_t kMinInitBlockLimit = 102400;
// Level in force while the init block is captured.
constexpr int kInitBlockLevel = 5;
// Longest expanded logs folder (the system's path limit less the terminator).
constexpr size_t kMaxFolderLength = 259;

const char* const kTags[] = {"WRN", "ALW", "ERR", "EXP", "DEV", "SER", "PHY", "TLK", "OSF"};

// The init block, shared with the writer thread that builds file headers.
struct TInitBlock {
  std::mutex Lock;
  std::string Text;

  std::string Header() {
    std::lock_guard<std::mutex> g(Lock);
    if (Text.empty()) return std::string(kUtf8Bom);
    std::string h;
    h.reserve(Text.size() + 200);
    h += kUtf8Bom;
    h += "\r\n++++++++++++ copy of init block enter { " + std::string(38, '+') + "\r\n\r\n";
    h += Text;
    h += "\r\n------------ copy of init block leave } " + std::string(38, '-') + "\r\n\r\n";
    return h;
  }
};

// Module path with ".log" (and the instance number), placed in the logs
// folder when that folder can be had.
std::string LogFileName(int32_t number, const std::string& folder) {
  const std::string module = ModuleFileName();
  const std::string bare = pf::BareFileName(module);
  const size_t dot = bare.find_last_of('.');
  std::string name = module.substr(0, module.size() - bare.size() + (dot == std::string::npos ? bare.size() : dot));
  if (number >= 0)
    name = StrFormat("%s_%d%s", name.c_str(), number, ".log");
  else
    name += ".log";
  if (folder.empty()) return name;
  std::string expanded = pf::ExpandEnvironment(folder);
  if (expanded.empty() || expanded.size() > kMaxFolderLength) return name;
  if (!pf::CreateFolders(expanded) || !pf::FolderExists(expanded)) return name;
  if (!pf::IsPathSeparator(expanded.back())) expanded += pf::PathSeparator();
  return expanded + pf::BareFileName(name);
}

// The time stamp text up to the seconds changes once a second, so the log
// keeps the last one and converts local time only for a new second. Kept per
// log, not per thread: the library may be unloaded while the host's threads
// live on, so it keeps nothing in their thread-local storage.
struct TStampCache {
  std::mutex Lock;
  int64_t Second = INT64_MIN;
  char Text[32] = {};
  size_t Length = 0;

  // Writes "yyyy.mm.dd hh:nn:ss.zzz" to `out` (room for kMaxStamp bytes) and
  // returns its length.
  size_t Format(TClockPoint now, char* out) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    int64_t second = ms / 1000;
    int msec = static_cast<int>(ms % 1000);
    if (msec < 0) {
      msec += 1000;
      --second;
    }
    size_t n;
    {
      std::lock_guard<std::mutex> g(Lock);
      if (second != Second) {
        const TLocalTime t = ToLocalTime(TClockPoint(std::chrono::seconds(second)));
        const int len = std::snprintf(Text, sizeof Text, "%04d.%02d.%02d %02d:%02d:%02d.", t.Year, t.Month, t.Day,
                                      t.Hour, t.Minute, t.Second);
        Length = len < 0 || len >= static_cast<int>(sizeof Text) ? 0 : static_cast<size_t>(len);
        Second = second;
      }
      n = Length;
      std::memcpy(out, Text, n);
    }
    out[n++] = static_cast<char>('0' + msec / 100);
    out[n++] = static_cast<char>('0' + msec / 10 % 10);
    out[n++] = static_cast<char>('0' + msec % 10);
    return n;
  }
};
constexpr size_t kMaxStamp = sizeof(TStampCache::Text) + 3;
// Lines up to this size are built on the stack.
constexpr size_t kStackLine = 512;

// Room FormatLine needs for a line of this level and text.
size_t LineRoom(const char* tag, size_t indent, size_t textSize) {
  return kMaxStamp + 2 + std::strlen(tag) + 2 + indent + textSize + 2;
}

size_t IndentOf(int level) { return 2 * static_cast<size_t>(level > 0 ? level : 0) + 1; }

// Writes "<stamp> [<tag>] <indent><text>" CR LF to `out` (LineRoom bytes)
// and returns its length.
size_t FormatLine(TStampCache& stamp, int level, std::string_view text, char* out) {
  const char* tag = LogLevelTag(level);
  const size_t indent = IndentOf(level);
  char* p = out + stamp.Format(ClockNow(), out);
  const auto put = [&p](const char* bytes, size_t n) {
    std::memcpy(p, bytes, n);
    p += n;
  };
  put(" [", 2);
  put(tag, std::strlen(tag));
  put("] ", 2);
  std::memset(p, ' ', indent);
  p += indent;
  put(text.data(), text.size());
  put("\r\n", 2);
  return static_cast<size_t>(p - out);
}

// The line that tells of lines the writer had to drop: a warning like any
// other, stamped when it is queued.
std::string LossLine(const TQueuedWriteFileLoss& loss) {
  const std::string text = QueuedWriteFileLossText(loss);
  std::string line(LineRoom(LogLevelTag(llWarning), IndentOf(llWarning), text.size()), '\0');
  TStampCache stamp;
  line.resize(FormatLine(stamp, llWarning, text, line.data()));
  return line;
}

// Replaces the writer's settings of every log made while it is set.
std::mutex gWriterOverrideLock;
std::function<void(size_t&, TQueuedWriteFileOptions&)> gWriterOverride;
}  // namespace

void TLog::SetWriterOverride(std::function<void(size_t& bufferSize, TQueuedWriteFileOptions& options)> adjust) {
  std::lock_guard<std::mutex> g(gWriterOverrideLock);
  gWriterOverride = std::move(adjust);
}

struct TLog::TImpl {
  std::unique_ptr<TQueuedWriteFile> Writer;
  std::mutex LineLock;
  std::atomic<bool> CapturingInitBlock{true};
  std::shared_ptr<TInitBlock> InitBlock = std::make_shared<TInitBlock>();
  int64_t InitBlockLimit = kMinInitBlockLimit;
  TStampCache Stamp;
};

const char* LogLevelTag(int level) {
  if (level < llWarning || level > llOsFunction) return "UNK";
  return kTags[level - llWarning];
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
    : TLog(number, folder, rotateCount, rotateSize, level, TQueuedWriteFileOptions{}) {}

TLog::TLog(int32_t number, const std::string& folder, int32_t rotateCount, int64_t rotateSize, int32_t level,
           const TQueuedWriteFileOptions& writerOptions)
    : impl_(std::make_unique<TImpl>()), number_(number), level_(level < kMinLevel ? kMinLevel : level) {
  const std::string fileName = LogFileName(number, folder);
  const int64_t size = rotateSize < kMinRotateSize ? kMinRotateSize : rotateSize;
  const int32_t count = rotateCount < kMinRotateCount ? kMinRotateCount : rotateCount;
  size_t bufferSize = kBufferSize;
  TQueuedWriteFileOptions options = writerOptions;
  if (!options.LossLine) options.LossLine = LossLine;
  {
    std::lock_guard<std::mutex> g(gWriterOverrideLock);
    if (gWriterOverride) gWriterOverride(bufferSize, options);
  }
  impl_->Writer = std::make_unique<TQueuedWriteFile>(fileName, size, bufferSize, count, std::move(options));
  std::shared_ptr<TInitBlock> block = impl_->InitBlock;
  impl_->Writer->SetHeaderSource([block] { return block->Header(); });
  impl_->InitBlockLimit = size / 1024 < kMinInitBlockLimit ? kMinInitBlockLimit : size / 1024;

  // 64-bit conversions so that any given value is shown as it was.
  static const char kRaised[] = "settings parameter %s value %lld increased to minimum value %lld";
  auto raised = [&](const char* name, int64_t given, int64_t minimum) {
    Logf(llAlways, kRaised, name, static_cast<long long>(given), static_cast<long long>(minimum));
  };
  if (level < kMinLevel) raised("LogLevel", level, kMinLevel);
  if (rotateSize < kMinRotateSize) raised("LogRotateSize", rotateSize, kMinRotateSize);
  if (rotateCount < kMinRotateCount) raised("LogRotateCount", rotateCount, kMinRotateCount);
}

TLog::~TLog() = default;

bool TLog::Enabled(int level) const { return level <= (impl_->CapturingInitBlock.load() ? kInitBlockLevel : level_); }

// Every line logged while capturing goes into the init block, whatever its
// level; afterwards only the lines the level lets through are formatted.
bool TLog::Kept(int level) const { return impl_->CapturingInitBlock.load() || level <= level_; }

void TLog::Log(int level, const std::string& text) {
  if (!Kept(level)) return;
  // Built in place: on the stack when the line is short, so a line costs no
  // allocation.
  const size_t size = LineRoom(LogLevelTag(level), IndentOf(level), text.size());
  char stack[kStackLine];
  std::string heap;
  char* const out = size <= sizeof stack ? stack : (heap.resize(size), heap.data());
  const std::string_view line(out, FormatLine(impl_->Stamp, level, text, out));

  // Once the init block is over it never starts again: lines go straight to
  // the writer, whose own lock keeps each line whole.
  if (!impl_->CapturingInitBlock.load(std::memory_order_acquire)) {
    if (level <= level_) impl_->Writer->Write(line);
    return;
  }
  std::lock_guard<std::mutex> g(impl_->LineLock);
  int effective = level_;
  if (impl_->CapturingInitBlock.load()) {
    effective = kInitBlockLevel;
    TInitBlock& block = *impl_->InitBlock;
    std::lock_guard<std::mutex> b(block.Lock);
    block.Text += line;
    if (static_cast<int64_t>(block.Text.size()) > impl_->InitBlockLimit) {
      block.Text += "\r\n...\r\ncopy of init block abort by size, try to increase RotateSize";
      impl_->CapturingInitBlock = false;
    }
  }
  if (level > effective) return;
  impl_->Writer->Write(line);
}

void TLog::Logf(int level, const char* format, ...) {
  if (!Kept(level)) return;
  va_list args;
  va_start(args, format);
  std::string s = StrFormatV(format, args);
  va_end(args);
  Log(level, s);
}

void TLog::EndInitBlock() {
  std::lock_guard<std::mutex> g(impl_->LineLock);
  impl_->CapturingInitBlock = false;
}

bool TLog::Sync(int timeoutMs) { return impl_->Writer->Sync(timeoutMs); }

std::string TLog::FileName() const { return impl_->Writer->DailyFileName(ClockNow()); }

std::string TLog::FileNameTemplate() const { return impl_->Writer->FileNameTemplate(); }
