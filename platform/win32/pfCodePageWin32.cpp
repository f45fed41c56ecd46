#include <windows.h>

#include "platform/pfCodePage.h"

namespace pf {
int AnsiCodePage() { return static_cast<int>(GetACP()); }

bool SystemConvertsCodePage(int codePage) { return codePage > 0 && IsValidCodePage(static_cast<UINT>(codePage)); }

bool SystemUtf8FromCodePage(int codePage, std::string_view bytes, std::string& out) {
  out.clear();
  if (codePage <= 0 || !IsValidCodePage(static_cast<UINT>(codePage))) return false;
  // Tested after the code page, so an unknown page fails even for empty text; the system calls
  // reject a length of 0.
  if (bytes.empty()) return true;
  const int size = static_cast<int>(bytes.size());
  // The first call only measures; the second fills a buffer of exactly that size.
  const int n = MultiByteToWideChar(static_cast<UINT>(codePage), 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return false;
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(static_cast<UINT>(codePage), 0, bytes.data(), size, reinterpret_cast<LPWSTR>(wide.data()), n);
  out = Utf16ToUtf8(wide);
  return true;
}

bool SystemUtf8ToCodePage(std::string_view utf8, int codePage, std::string& out) {
  out.clear();
  if (codePage <= 0 || !IsValidCodePage(static_cast<UINT>(codePage))) return false;
  if (utf8.empty()) return true;
  const std::u16string wide = Utf8ToUtf16(utf8);
  const int size = static_cast<int>(wide.size());
  const auto* w = reinterpret_cast<LPCWSTR>(wide.data());
  // Characters without a mapping become the code page's default character,
  // not a look-alike ("best fit"), as iconv does elsewhere. Some code pages
  // (the ISO-2022 and GB18030 families, UTF-7) take no flags at all.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(static_cast<UINT>(codePage), flags, w, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    n = WideCharToMultiByte(static_cast<UINT>(codePage), flags, w, size, nullptr, 0, nullptr, nullptr);
  }
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(static_cast<UINT>(codePage), flags, w, size, out.data(), n, nullptr, nullptr);
  return true;
}
}  // namespace pf
