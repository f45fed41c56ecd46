#include "platform/pfCodePage.h"

namespace pf {
// POSIX systems speak UTF-8; hosts there get the same bytes as the UTF-8 text.
int AnsiCodePage() { return kCodePageUtf8; }

// Only the built-in tables convert here.
bool SystemUtf8FromCodePage(int, std::string_view, std::string&) { return false; }
bool SystemUtf8ToCodePage(std::string_view, int, std::string&) { return false; }
}  // namespace pf
