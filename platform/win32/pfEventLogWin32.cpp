/*
 * Sends UTF-8 error texts to the Windows event log and to an attached debugger, widening them to
 * UTF-16 first.
 */
#include <windows.h>

#include <mutex>

#include "platform/pfCodePage.h"
#include "platform/pfEventLog.h"

namespace pf {
namespace {
std::wstring Wide(const std::string& utf8) {
  const std::u16string w = Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}
}  // namespace

void ReportErrorEvent(const std::string& source, const std::string& text) {
  // Registered once per library load and kept until the process ends.
  static HANDLE eventSource = nullptr;
  static std::once_flag once;
  // Safe with concurrent first calls. The first caller's source name is used for good; later calls
  // log under it whatever they pass.
  std::call_once(once, [&] { eventSource = RegisterEventSourceW(nullptr, Wide(source).c_str()); });
  if (!eventSource) return;
  const std::wstring message = Wide(text);
  LPCWSTR strings[1] = {message.c_str()};
  ReportEventW(eventSource, EVENTLOG_ERROR_TYPE, 1, 1, nullptr, 1, 0, strings, nullptr);
}

void DebuggerOutput(const std::string& text) { OutputDebugStringW(Wide(text).c_str()); }

}  // namespace pf
