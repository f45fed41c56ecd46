/*
 * Fetches the system's text for an error code as UTF-16, converts it to UTF-8 and trims line ends
 * and spaces. Inserts such as %1 stay in the text as they are, since no arguments are passed.
 */
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/win32/pfSystemMessage.h"

namespace pf {

std::string SystemMessageText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string out;
  if (n > 0 && buffer) {
    // The first call only measures; the second fills exactly that many bytes.
    const int len = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (len > 0) {
      out.resize(static_cast<size_t>(len));
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    }
  }
  // FormatMessageW allocated this buffer, so it is released with LocalFree.
  if (buffer) LocalFree(buffer);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace pf
