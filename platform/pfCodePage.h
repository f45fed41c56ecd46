#pragma once
// Code-page conversion between the driver's UTF-8 text and the single-byte
// code pages of the register (866), of Russian literals and hosts (1251) and
// of Western hosts (1252).
#include <string>
#include <string_view>

namespace pf {

constexpr int kCodePageUtf8 = 65001;

// Bytes in code page `codePage` to UTF-8. Unknown code pages pass bytes through.
std::string Utf8FromCodePage(int codePage, std::string_view bytes);
// UTF-8 to code page `codePage`; characters without a mapping become '?'.
std::string Utf8ToCodePage(std::string_view utf8, int codePage);
// Whether the code page is one this layer converts.
bool IsKnownCodePage(int codePage);
// The system's ANSI code page (GetACP on Windows; UTF-8 on POSIX systems).
int AnsiCodePage();

// Conversions of code pages without a built-in table, by the operating
// system (Windows: any installed code page, so an ANSI code page such as
// 1250 still gets its own bytes); false when the system has none.
bool SystemUtf8FromCodePage(int codePage, std::string_view bytes, std::string& out);
bool SystemUtf8ToCodePage(std::string_view utf8, int codePage, std::string& out);

// UTF-8 <-> UTF-16 helpers; invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace pf
