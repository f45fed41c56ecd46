/*
 * Edits and reads the parameters text by plain string search, without building an XML tree. Both
 * functions handle two forms, Parameter entries with Name attributes and one element per setting.
 * Values are escaped going in and unescaped coming out.
 */
#include "tools/hostParameters.h"

#include <strings.h>

#include "hostkit/hkRecords.h"

namespace host {

const char kEmptyParameters[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xmlConfig ProtocolVersion=\"32\">\n  <Parameters>\n  "
    "</Parameters>\n</xmlConfig>\n";

namespace {
using hostkit::XmlEscape;

// Case-insensitive search, for the parameters' element names.
size_t FindNoCase(const std::string& text, const std::string& what, size_t from = 0) {
  // The bound keeps the comparison inside the text; a text shorter than the word gives npos.
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, what.c_str(), what.size()) == 0) return i;
  return std::string::npos;
}
}  // namespace

std::string AddParameters(const std::string& text, const TSettings& values) {
  if (values.empty()) return text;
  size_t root = FindNoCase(text, "<DriverParameters");
  if (root != std::string::npos) {
    // New entries go right after the opening tag, ahead of those already there, so they match
    // first.
    size_t close = text.find('>', root);
    if (close == std::string::npos) return text;
    std::string add;
    for (const auto& [name, value] : values)
      add += "\n  <Parameter Name=\"" + name + "\" IntegerValue=\"" + XmlEscape(value) + "\" StringValue=\"" +
             XmlEscape(value) + "\"/>";
    return text.substr(0, close + 1) + add + text.substr(close + 1);
  }
  size_t end = FindNoCase(text, "</Parameters>");
  if (end == std::string::npos) return text;
  std::string add;
  for (const auto& [name, value] : values) add += "  <" + name + ">" + XmlEscape(value) + "</" + name + ">\n  ";
  return text.substr(0, end) + add + text.substr(end);
}

std::string ParameterValue(const std::string& text, const std::string& name) {
  size_t at = FindNoCase(text, "<" + name + ">");
  if (at != std::string::npos) {
    // The 2 covers the angle brackets: PortPath has 8 characters, so its value starts 10 past the
    // match.
    size_t start = at + name.size() + 2, end = text.find('<', start);
    return end == std::string::npos ? std::string() : hostkit::XmlUnescape(text.substr(start, end - start));
  }
  at = FindNoCase(text, "Name=\"" + name + "\"");
  if (at == std::string::npos) return {};
  size_t close = text.find('>', at);
  // Starting at the tag's own bracket finds StringValue even when it precedes Name; a hit beyond
  // close belongs to a later tag.
  size_t value = FindNoCase(text, "StringValue=\"", text.rfind('<', at));
  if (value == std::string::npos || value > close) return {};
  value += 13;
  return hostkit::XmlUnescape(text.substr(value, text.find('"', value) - value));
}

}  // namespace host
