#pragma once
// The system's text for a Windows or Winsock error code, for the Win32
// implementations of the platform facilities.
#include <string>

namespace pf {

// The message in UTF-8 without its line end; empty when the system has none.
std::string SystemMessageText(unsigned long code);

}  // namespace pf
