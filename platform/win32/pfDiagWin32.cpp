/*
 * Shows error texts to the user, the debugger and the Windows event log. Each text arrives as
 * UTF-8 and is widened for the Unicode system calls.
 */
#include <windows.h>

#include "platform/pfCodePage.h"
#include "platform/pfDiag.h"

namespace pf {
namespace {
std::wstring Wide(const std::string& utf8) {
  const std::u16string w = Utf8ToUtf16(utf8);
  // Copies unit by unit, which is lossless because wchar_t is 16 bits on Windows.
  return std::wstring(w.begin(), w.end());
}
}  // namespace

void DebugOutput(const std::string& text) { OutputDebugStringW(Wide(text).c_str()); }

void ErrorMessageBox(const std::string& caption, const std::string& text) {
  MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
}

void ErrorBoxAndDebugOutput(const std::string& caption, const std::string& text) {
  // Blocks until the user dismisses the box; the debugger gets the text afterwards.
  ErrorMessageBox(caption, text);
  DebugOutput(text);
}

void ReportErrorEvent(const std::string& source, const std::string& text) {
  // Registered once per source for the life of the library.
  static HANDLE handle = RegisterEventSourceW(nullptr, Wide(source).c_str());
  if (!handle) return;
  const std::wstring w = Wide(text);
  LPCWSTR strings[1] = {w.c_str()};
  ReportEventW(handle, EVENTLOG_ERROR_TYPE, 1, 1, nullptr, 1, 0, strings, nullptr);
}

}  // namespace pf
