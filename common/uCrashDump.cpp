/*
 * Turns the exception being handled and a walk of the call stack into text and appends it to a
 * dump file, moving an oversized file aside first. DumpException drives the rest: it builds the
 * label, then the stack text, then writes, all under one lock that SetDumpFilePath takes too. When
 * building or writing the dump fails, one line with the label goes to the debug output and the
 * event log instead.
 */
#include "common/uCrashDump.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "common/uClock.h"
#include "platform/pfDiag.h"
#include "platform/pfModule.h"
#include "platform/pfStack.h"

namespace fs = std::filesystem;

namespace {

// Dumps from several threads must not interleave in the file.
std::mutex& DumpLock() {
  static std::mutex lock;
  return lock;
}

std::string& DumpPathOverride() {
  static std::string path;
  return path;
}

// Going through u8string makes the path read as UTF-8; a plain char string would be taken in the
// platform's narrow encoding.
fs::path Utf8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

constexpr int kMaxFrames = 128;
const char kCrLf[] = "\r\n";

std::string AddressLine(uintptr_t address) {
  uintptr_t base = 0;
  std::string path;
  char buf[32];
  // A return address may point just past its module's last call.
  if (address && pf::ModuleOfAddress(reinterpret_cast<const void*>(address - 1), base, path)) {
    // The offset from the module's base stays the same wherever the module loads: address
    // 0x10001234 with base 0x10000000 gives "00001234." followed by the module path.
    std::snprintf(buf, sizeof buf, "%08llX.", static_cast<unsigned long long>(address - base));
  } else {
    std::snprintf(buf, sizeof buf, "%08llX.", static_cast<unsigned long long>(address));
    path.clear();
  }
  return buf + path + kCrLf;
}

std::string StackWalkText(const void* frame) {
  std::string text;
  try {
    const std::vector<uintptr_t> frames = frame ? pf::FrameChain(frame, kMaxFrames) : pf::CurrentStack(2, kMaxFrames);
    if (frames.empty() && frame) return text;  // the frame pointer is unusable
    text += "-------------------Start STACK------------------";
    text += kCrLf;
    for (uintptr_t a : frames) text += AddressLine(a);
    text += "-------------------END STACK------------------";
    text += kCrLf;
  } catch (...) {
    // A failing walk ends silently with what it has.
  }
  return text;
}

// The message of the exception being handled; false outside a handler.
bool CurrentExceptionMessage(std::string& message) {
  std::exception_ptr current = std::current_exception();
  if (!current) return false;
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "non-standard exception";
  }
  return true;
}

void AppendToDumpFile(const std::string& path, const std::string& text) {
  const fs::path file = Utf8Path(path);
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A missing file sets ec and skips the move. The size is tested before the append, so a file of
  // exactly 20971519 bytes still takes one more dump and moves only at the next call.
  if (!ec && static_cast<long long>(size) > kDumpRotateSize) {
    fs::path older = file;
    older.replace_extension(".tx1");
    // Only the rename's outcome counts, as it overwrites the ec that remove set. The previous
    // ".tx1" is deleted first, so one older file is kept.
    fs::remove(older, ec);
    fs::rename(file, older, ec);
    if (ec) throw std::runtime_error("cannot move " + path + " aside: " + ec.message());
  }
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) throw std::runtime_error("cannot open " + path);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Buffered bytes may fail only when flushed, so the stream is tested again after this.
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string EventSourceName() {
  const std::string module = pf::ModuleFileName();
  return Utf8Path(module).filename().string();
}

std::string NowText() {
  const TLocalTime t = ClockLocalNow();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d.%03d", t.Day, t.Month, t.Year % 100, t.Hour, t.Minute,
                t.Second, t.MSec);
  return buf;
}

void ReportToEventLog(const std::string& text) {
  try {
    pf::DebugOutput(text);
    pf::ReportErrorEvent(EventSourceName(), text);
  } catch (...) {
  }
}

}  // namespace

std::string DumpFilePath() {
  // DumpException calls this with DumpLock held; std::mutex is not recursive, so taking it here
  // would deadlock.
  if (!DumpPathOverride().empty()) return DumpPathOverride();
  fs::path p = Utf8Path(pf::ModuleFileName());
  p.replace_extension(".stk");
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

void SetDumpFilePath(const std::string& path) {
  std::lock_guard<std::mutex> guard(DumpLock());
  DumpPathOverride() = path;
}

std::string DumpException(const void* frame, const std::string& label, std::string* outMessage) {
  std::string text;
  std::string fullLabel;
  try {
    std::lock_guard<std::mutex> guard(DumpLock());
    fullLabel = label.empty() ? std::string("Unprocessed exception") : label;
    std::string message;
    // Read before the inner try: in its handlers the current exception would be the dump's own
    // failure.
    if (CurrentExceptionMessage(message)) fullLabel += ": " + message;
    try {
      text = fullLabel + kCrLf + StackWalkText(frame);
      // The text is complete before the append, so the caller still gets the dump when the file
      // cannot be written.
      AppendToDumpFile(DumpFilePath(), text);
    } catch (const std::exception& e) {
      ReportToEventLog("StackDump [" + EventSourceName() + "] [" + NowText() +
                       "] [EXC:" + pf::DemangleTypeName(typeid(e).name()) + ":" + e.what() + "] " + fullLabel);
    } catch (...) {
      ReportToEventLog("StackDump [" + EventSourceName() + "] [" + NowText() + "] [EXC] " + fullLabel);
    }
  } catch (...) {
    // The dump must never raise out of an exception handler.
  }
  if (outMessage) *outMessage = fullLabel;
  return text;
}
