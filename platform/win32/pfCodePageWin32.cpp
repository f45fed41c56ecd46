#include <windows.h>

#include "platform/pfCodePage.h"

namespace pf {
int AnsiCodePage() { return static_cast<int>(GetACP()); }
}  // namespace pf
