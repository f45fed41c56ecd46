#include "platform/pfCodePage.h"

namespace pf {
// POSIX systems speak UTF-8; hosts there get the same bytes as the UTF-8 text.
int AnsiCodePage() { return kCodePageUtf8; }
}  // namespace pf
