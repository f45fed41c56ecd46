#include "tools/hostPretty.h"

namespace host {

std::string PrettyXml(const std::string& xml) {
  if (xml.empty() || xml[0] != '<' || xml.find('\n') != std::string::npos) return xml;
  std::string out;
  int depth = 0;
  bool lastWasOpen = false;  // the last tag opened an element: its text and end tag follow on its line
  for (size_t at = 0; at < xml.size();) {
    if (xml[at] != '<') {
      // Text stays on the line of its element.
      size_t end = xml.find('<', at);
      if (end == std::string::npos) end = xml.size();
      out.append(xml, at, end - at);
      at = end;
      continue;
    }
    size_t end = xml.find('>', at);
    if (end == std::string::npos) return xml;
    std::string tag = xml.substr(at, end - at + 1);
    at = end + 1;
    bool closing = tag.compare(0, 2, "</") == 0;
    bool special = tag.compare(0, 2, "<?") == 0 || tag.compare(0, 2, "<!") == 0;
    bool selfClosing = tag.size() > 2 && tag[tag.size() - 2] == '/';
    if (closing) {
      --depth;
      // An element that holds only text closes on its own line.
      if (!lastWasOpen) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out.append(static_cast<size_t>(depth > 0 ? depth : 0) * 2, ' ');
      }
      out += tag + "\n";
      lastWasOpen = false;
      continue;
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    out.append(static_cast<size_t>(depth > 0 ? depth : 0) * 2, ' ');
    out += tag;
    lastWasOpen = !selfClosing && !special;
    if (lastWasOpen) {
      ++depth;
    } else {
      out += '\n';
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace host
