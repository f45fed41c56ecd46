#pragma once
// Code-page conversion between the driver's UTF-8 text and the code pages it
// meets: the register's (866), Russian literals' and hosts' (1251) and Western
// hosts' (1252) from built-in tables, every other one (a host's dialog code
// page such as 1250, 437 or KOI8-R) by the operating system.
#include <cstddef>
#include <string>
#include <string_view>

namespace pf {

constexpr int kCodePageUtf8 = 65001;

// Bytes in code page `codePage` to UTF-8. Unknown code pages pass bytes through.
std::string Utf8FromCodePage(int codePage, std::string_view bytes);
// UTF-8 to code page `codePage`; characters without a mapping become '?'.
std::string Utf8ToCodePage(std::string_view utf8, int codePage);
// Whether the code page is one of the built-in tables (or UTF-8).
bool IsKnownCodePage(int codePage);
// Whether text converts to and from the code page here: a built-in table or
// the system's conversion.
bool CanConvertCodePage(int codePage);
// UTF-8 to code page `codePage`, cut to the whole characters whose bytes fit
// in `maxBytes` (a character of a multi-byte code page is never split).
std::string Utf8ToCodePageCut(std::string_view utf8, int codePage, size_t maxBytes);
// The system's ANSI code page (GetACP on Windows; UTF-8 on POSIX systems).
int AnsiCodePage();

// Conversions of code pages without a built-in table, by the operating
// system (Windows: any installed code page; POSIX: iconv), so that a code
// page such as 1250 gets its own bytes; false when the system has none.
// Bytes without a character read as U+FFFD; characters without a mapping
// become the code page's '?'.
bool SystemConvertsCodePage(int codePage);
bool SystemUtf8FromCodePage(int codePage, std::string_view bytes, std::string& out);
bool SystemUtf8ToCodePage(std::string_view utf8, int codePage, std::string& out);

// UTF-8 <-> UTF-16 helpers; invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace pf
