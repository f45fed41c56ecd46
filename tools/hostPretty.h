#pragma once
// XML answers of the driver come on one line; for reading at the terminal
// they are shown one element per line, indented by depth.
#include <string>

namespace host {

// Indents `xml` by element depth; text already laid out in lines, or text
// that does not look like XML, comes back unchanged.
std::string PrettyXml(const std::string& xml);

}  // namespace host
