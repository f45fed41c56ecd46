#include "fpCommon/parameters/ufpParameters.h"

#include <cctype>
#include <exception>
#include <stdexcept>

#include "common/uLog.h"
#include "common/uTextCase.h"
#include "common/uXml.h"
#include "xeloDeviceConfigXsd.h"

namespace {

// Text that is no integer is not an error at this point: IsInteger stays false, and Build decides
// by the type in the spec whether that matters.
TParameter MakeItem(const std::string& name, const std::string& integerText, const std::string& stringValue,
                    bool isDefault) {
  TParameter p;
  p.Name = name;
  p.IntegerText = integerText;
  p.StringValue = stringValue;
  p.IsDefault = isDefault;
  if (auto v = ParseParamInteger(integerText)) {
    p.IntValue = *v;
    p.IsInteger = true;
  }
  return p;
}

std::string NotIntegerError(const std::string& name, const std::string& value) {
  return StrFormat("Parameter %s value %s is not integer value", name.c_str(), value.c_str());
}

// Empty when the item may be taken as the setting's value.
std::string ValueError(const TParamSpec& setting, const TParameter& p) {
  if (setting.Type != TParamType::Integer) return std::string();
  if (!p.IsInteger) return NotIntegerError(setting.Name, p.IntegerText);
  if (p.IntValue < setting.Low || p.IntValue > setting.High)
    return StrFormat("Parameter %s value %s is out of range [%lld...%lld]", setting.Name, p.IntegerText.c_str(),
                     static_cast<long long>(setting.Low), static_cast<long long>(setting.High));
  return std::string();
}

}  // namespace

std::optional<int64_t> ParseParamInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  // Accumulate as unsigned magnitude so INT64_MIN is reachable and overflow is caught.
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    if (magnitude > (UINT64_MAX - digit) / base) return std::nullopt;
    magnitude = magnitude * base + digit;
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

TParameters::TParameters(const std::string& xmlText, const std::vector<TParamSpec>& paramList, std::string& errorText) {
  // A non-empty text stands here until Build replaces or clears it. XmlText must be set before the
  // call, as Build parses that member.
  errorText = "DriverParameters.Create unknown error";
  XmlText = xmlText;
  try {
    Build(paramList, errorText);
  } catch (const std::exception& e) {
    // An exception with an empty message gets the general text, because an empty errorText means
    // success.
    errorText = *e.what() ? e.what() : "DriverParameters.Create unknown error";
  } catch (...) {
    errorText = "DriverParameters.Create unknown error";
  }
}

void TParameters::Build(const std::vector<TParamSpec>& paramList, std::string& errorText) {
  xml::TXmlDoc doc;
  const std::string parseError = doc.Parse(XmlText);
  if (!parseError.empty()) {
    errorText = parseError;
    return;
  }
  const xml::TXmlNode root = doc.Root();
  if (!root) {
    errorText = "No document element found";
    return;
  }
  const auto version = ParseParamInteger(root.Attr("ProtocolVersion"));
  ProtocolVersion = version && *version >= INT32_MIN && *version <= INT32_MAX ? static_cast<int32_t>(*version) : 0;
  HostVersion = root.Attr("HostVersion");

  Items.clear();
  Items.resize(paramList.size());
  errorText.clear();

  auto setDefault = [&](size_t i) {
    const TParamSpec& s = paramList[i];
    if (s.Type == TParamType::Integer) {
      TParameter p = MakeItem(s.Name, s.Default, "", true);
      if (!p.IsInteger) {
        errorText = StrFormat("Parameter %s default value %s is not integer value", s.Name, s.Default);
        return false;
      }
      Items[i] = std::make_unique<TParameter>(std::move(p));
    } else {
      Items[i] = std::make_unique<TParameter>(MakeItem(s.Name, "", s.Default, true));
    }
    return true;
  };

  if (EqualNoCase(root.Name(), "DriverParameters")) {
    for (size_t i = 0; i < paramList.size(); ++i) {
      const xml::TXmlNode node = root.ChildByAttr("Parameter", "Name", paramList[i].Name);
      if (!node) {
        if (!setDefault(i)) return;
        continue;
      }
      TParameter p = MakeItem(node.Attr("Name"), node.Attr("IntegerValue"), node.Attr("StringValue"), false);
      errorText = ValueError(paramList[i], p);
      if (!errorText.empty()) return;
      Items[i] = std::make_unique<TParameter>(std::move(p));
    }
    return;
  }

  for (const xml::TXmlNode& group : root.ChildElements()) {
    for (const xml::TXmlNode& element : group.ChildElements()) {
      const std::string name = element.Name();
      for (size_t i = 0; i < paramList.size(); ++i) {
        if (!EqualNoCase(name, paramList[i].Name)) continue;
        std::string text = element.Text();
        // Some configuration editors leave the element's indentation behind
        // (the parser has already turned a CR LF into LF).
        if (text.size() >= 3 && text.compare(text.size() - 3, 3, "\n\t\t") == 0) text.resize(text.size() - 2);
        TParameter p = MakeItem(paramList[i].Name, text, text, false);
        errorText = ValueError(paramList[i], p);
        if (!errorText.empty()) return;
        Items[i] = std::make_unique<TParameter>(std::move(p));
      }
    }
  }
  for (size_t i = 0; i < paramList.size(); ++i)
    if (!Items[i] && !setDefault(i)) return;
}

namespace {
[[noreturn]] void ThrowIndexError(size_t index) {
  throw std::out_of_range("Parameter index " + std::to_string(index) + " is out of range");
}
}  // namespace

const TParameter& TParameters::Item(size_t index) const {
  if (index >= Items.size() || !Items[index]) ThrowIndexError(index);
  return *Items[index];
}

// Stores a copy of the item. Unlike Item, it accepts a slot that is still null.
void TParameters::SetItem(size_t index, const TParameter& item) {
  if (index >= Items.size()) ThrowIndexError(index);
  Items[index] = std::make_unique<TParameter>(item);
}

const std::vector<TParamSpec>& CommonParamSpecs() {
  static const std::vector<TParamSpec> paramList = {
      {"LogLevel", "3", TParamType::Integer},        {"LogRotateSize", "1048576", TParamType::Integer},
      {"LogRotateCount", "10", TParamType::Integer}, {"LogsFolderPath", "", TParamType::Text},
      {"MsgLanguage", "ENG", TParamType::Text},
  };
  return paramList;
}

const std::vector<TParamSpec>& DriverParamSpecs() {
  static const std::vector<TParamSpec> paramList = {
      {"COMnum", "1", TParamType::Integer, 1, 256},
      {"BaudRate", "57600", TParamType::Integer, 1, INT32_MAX},
      // Hours; 0 turns the block or the warning off.
      {"OFDunSendErr", "240", TParamType::Integer, 0, INT32_MAX},
      {"OFDunSendWrn", "1", TParamType::Integer, 0, INT32_MAX},
      {"DefCustomerEmailPhone", kDefCustomerEmailPhone, TParamType::Text},
      {"PortPath", "", TParamType::Text},
      {"ConnectionPassword", "KMVD", TParamType::Text},
  };
  return paramList;
}

const std::string& DeviceConfigXsd() {
  // The size is taken from the array, less its closing NUL.
  static const std::string text(kDeviceConfigXsd, sizeof(kDeviceConfigXsd) - 1);
  return text;
}
