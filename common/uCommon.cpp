/*
 * Converts between text, raw bytes, numbers and dates, and reads version details of a module. The
 * functions share no changeable state and report failure through their result: an empty optional,
 * false, an error text or a fallback value. Integer parsing goes through ParseInt64, which refuses
 * stray characters and overflow; ParseFixed, TryIntInRange and VersionAtLeast build on it. Code
 * page conversion and version resources come from the platform layer.
 */
#include "common/uCommon.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/pfCodePage.h"
#include "platform/pfModule.h"

std::string Utf8FromCodePage(int codePage, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  return pf::Utf8FromCodePage(codePage, bytes);
}

std::string Utf8ToCodePage(std::string_view text, int codePage) { return pf::Utf8ToCodePage(text, codePage); }

namespace {
// Indexed by the byte value itself, 0 to 31; 0x7F lies outside and is named separately.
const char* const kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
                                       "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                       "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
const char kHex[] = "0123456789ABCDEF";
}  // namespace

// Renders control bytes visibly and passes bytes from 0x80 up unchanged, so UTF-8 text stays
// readable. Byte 0x02 becomes <STX>, or <02> in hex mode.
std::string NameControlChars(std::string_view bytes, bool hexMode) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const char ch : bytes) {
    // Without the unsigned conversion, bytes from 0x80 up could be negative where char is signed
    // and would pass the test for control characters.
    const auto b = static_cast<unsigned char>(ch);
    if (hexMode) {
      // Hex mode also encodes the angle brackets, as <3C> and <3E>, so a bracket in the output
      // always belongs to a code. Name mode leaves them as they are.
      if (b < 0x20 || b == '<' || b == '>' || b == 0x7F) {
        out += '<';
        out += kHex[b >> 4];
        out += kHex[b & 15];
        out += '>';
      } else {
        out += static_cast<char>(b);
      }
    } else if (b < 0x20) {
      out += '<';
      out += kControlNames[b];
      out += '>';
    } else if (b == 0x7F) {
      out += "<DEL>";
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string HexDump(std::string_view bytes, std::string_view separator) {
  std::string out;
  out.reserve(bytes.size() * (2 + separator.size()));
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += separator;
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads two digits, then a separator if one is given. "1A 2F" with a space gives bytes 1A and 2F,
// and a separator after the last pair is accepted too. On failure out keeps the bytes decoded so
// far.
bool HexToBytes(std::string_view text, std::string_view separator, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    // A single hex digit at the very end is ignored; anything else there is not.
    if (i + 1 >= text.size()) return HexDigitValue(text[i]) >= 0;
    const int hi = HexDigitValue(text[i]);
    const int lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>((hi << 4) | lo);
    i += 2;
    if (!separator.empty() && text.size() - i >= separator.size()) {
      if (text.substr(i, separator.size()) != separator) return false;
      i += separator.size();
    }
  }
  return true;
}

std::string ExtractField(std::string_view text, char separator, int n) {
  if (n < 1) return std::string();
  int index = 1;
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(separator, start);
    // Tested before the end check so that the last piece, which has no separator after it, is
    // still returned. For "a;b" piece 2 is "b" and piece 3 is empty, the same result as an empty
    // field.
    if (index == n)
      return std::string(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return std::string();
    start = pos + 1;
    ++index;
  }
}

std::string PackLE16(uint16_t v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>(v >> 8);
  return s;
}

std::string PackLE32(uint32_t v) {
  std::string s(4, '\0');
  for (size_t i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

uint64_t UnpackLE(std::string_view bytes) {
  uint64_t v = 0;
  const size_t n = std::min<size_t>(bytes.size(), 8);
  // Each byte goes through unsigned char so that sign extension cannot set higher bits. Bytes 34
  // 12 give 0x1234; anything after the eighth byte is ignored.
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return v;
}

// Works on the digits as text, so no floating-point rounding occurs. With two decimals, -5 is
// padded to 005, split into 0.05 and then given its sign: -0.05.
std::string FormatFixed(int decimals, char separator, bool keepZeros, int64_t v) {
  const bool negative = v < 0;
  // Magnitude without overflow for INT64_MIN.
  const uint64_t mag = negative ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  std::string digits = std::to_string(mag);
  if (decimals < 0) decimals = 0;
  if (digits.size() < static_cast<size_t>(decimals) + 1)
    digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
  if (decimals > 0) digits.insert(digits.size() - static_cast<size_t>(decimals), 1, separator);
  if (negative) digits.insert(0, 1, '-');
  // Zeros go only as far as the separator, which is dropped as well: 1500 with two decimals
  // becomes 15.00 and then 15, while 10 without decimals keeps its zero.
  if (!keepZeros && decimals > 0) {
    while (digits.find(separator) != std::string::npos && (digits.back() == '0' || digits.back() == separator)) {
      const bool wasSep = digits.back() == separator;
      digits.pop_back();
      if (wasSep) break;
    }
  }
  return digits;
}

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts one optional sign and then digits only, without blanks. The value is gathered unsigned
// so that the magnitude of INT64_MIN, one more than INT64_MAX, can be held.
std::optional<int64_t> ParseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Checks before multiplying, since unsigned overflow would wrap silently to a small number.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (negative) {
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // INT64_MIN is returned directly because its magnitude does not fit a signed value that could
    // be negated.
    return v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}
}  // namespace

// Shifts the decimal point by editing text: the fraction is cut or zero-padded to the wanted
// length and joined to the whole part. With two decimals, 12.345 becomes 1234 and 12 becomes 1200.
// The sign stays in front, so -0.05 is read as -005 and gives -5.
std::optional<int64_t> ParseFixed(std::string_view text, int decimals, char separator) {
  std::string s(Trim(text));
  const size_t pos = s.find(separator);
  if (pos == std::string::npos) {
    s.append(static_cast<size_t>(std::max(decimals, 0)), '0');
  } else {
    std::string frac = s.substr(pos + 1);
    if (frac.size() > static_cast<size_t>(decimals))
      frac.resize(static_cast<size_t>(decimals));
    else
      frac.append(static_cast<size_t>(decimals) - frac.size(), '0');
    s = s.substr(0, pos) + frac;
  }
  return ParseInt64(s);
}

std::string RangeError(const std::string& name, int64_t value, int64_t minimum, int64_t maximum) {
  // Both limits are inside the range. The message buffer holds 255 characters, so a very long name
  // shortens the text instead of overrunning it.
  if (minimum <= value && value <= maximum) return std::string();
  char buf[256];
  std::snprintf(buf, sizeof buf, "Invalid %s value %lld, must be in limits [%lld...%lld]", name.c_str(),
                static_cast<long long>(value), static_cast<long long>(minimum), static_cast<long long>(maximum));
  return buf;
}

int64_t ClampRange(int64_t value, int64_t minimum, int64_t maximum) {
  if (value < minimum) value = minimum;
  // Tested last, so the maximum wins if the limits are ever crossed.
  if (value > maximum) value = maximum;
  return value;
}

std::optional<int64_t> TryIntInRange(std::string_view text, int64_t minimum, int64_t maximum) {
  auto v = ParseInt64(Trim(text));
  if (!v || *v < minimum || *v > maximum) return std::nullopt;
  return v;
}

std::string ModuleFileName() { return pf::ModuleFileName(); }

std::string FileVersionText(const std::string& path) {
  pf::TVersionInfo info;
  // An empty path means the driver's own module. Version data without the fixed numeric block
  // counts as unknown.
  if (!pf::ReadVersionInfo(path.empty() ? pf::ModuleFileName() : path, info) || !info.HasFixed)
    return "Unknown version";
  return std::to_string(info.Major) + "." + std::to_string(info.Minor) + "." + std::to_string(info.Release) + "." +
         std::to_string(info.Build);
}

int FileVersionPart(int part) {
  pf::TVersionInfo info;
  if (!pf::ReadVersionInfo(pf::ModuleFileName(), info) || !info.HasFixed) return 0;
  switch (part) {
    case 1: return info.Major;
    case 2: return info.Minor;
    case 3: return info.Release;
    case 4: return info.Build;
    default: return 0;
  }
}

std::string FileDescription(const std::string& defaultText, const std::string& path) {
  const std::string file = path.empty() ? pf::ModuleFileName() : path;
  static const int kLanguages[] = {0x0419, 0x0409};
  static const int kCodePages[] = {1251, 1252};
  // Tries the string tables in the order 041904E3, 041904E4, 040904E3, 040904E4. The code page in
  // the key also decodes the value, and the first string found wins, even an empty one.
  for (int lang : kLanguages) {
    for (int cp : kCodePages) {
      char key[64];
      std::snprintf(key, sizeof key, "StringFileInfo\\%.4X%.4X\\FileDescription", lang, cp);
      std::string raw;
      if (pf::ReadVersionString(file, key, raw)) return Utf8FromCodePage(cp, raw);
    }
  }
  return defaultText;
}

// Compares up to four parts as numbers, so 1.10 is newer than 1.9. The first differing part
// decides.
bool VersionAtLeast(std::string_view current, std::string_view required) {
  for (int part = 1; part <= 4; ++part) {
    const std::string a = ExtractField(current, '.', part);
    const std::string b = ExtractField(required, '.', part);
    const auto va = ParseInt64(Trim(a));
    const auto vb = ParseInt64(Trim(b));
    if (va && vb) {
      if (*va < *vb) return false;
      if (*va > *vb) return true;
    } else if (!va && !vb) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

namespace {
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Expects a month from 1 to 12, since it indexes the table; ParseDateByPattern checks that
  // first.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}
bool ReadDigits(std::string_view text, size_t pos, size_t len, int& out) {
  if (pos + len > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}
}  // namespace

// One index walks text and pattern together, as each token is as wide as the text it matches. It
// stops at the shorter of the two: month and day then keep 1, but a missing year stays 0 and is
// refused. The output is written only on success.
std::string ParseDateByPattern(std::string_view text, std::string_view pattern, TDate& out) {
  int year = 0, month = 1, day = 1;
  size_t i = 0;
  while (i < text.size() && i < pattern.size()) {
    const std::string_view rest = pattern.substr(i);
    int v = 0;
    size_t len = 0;
    bool ok = true;
    // Must precede the two-letter test, or yyyy would be read as two short years.
    if (rest.substr(0, 4) == "yyyy") {
      len = 4;
      ok = ReadDigits(text, i, 4, v);
      if (ok) year = v;
    } else if (rest.substr(0, 2) == "yy") {
      len = 2;
      ok = ReadDigits(text, i, 2, v);
      if (ok) year = 2000 + v;
    } else if (rest.substr(0, 2) == "mm") {
      len = 2;
      ok = ReadDigits(text, i, 2, v) && v >= 1 && v <= 12;
      if (ok) month = v;
    } else if (rest.substr(0, 2) == "dd") {
      len = 2;
      ok = ReadDigits(text, i, 2, v) && v >= 1 && v <= 31;
      if (ok) day = v;
    } else if (rest[0] == '*') {
      len = 1;
    } else {
      len = 1;
      ok = text[i] == pattern[i];
    }
    // Positions count from 1 and name the start of the token: 2024-13-01 with yyyy-mm-dd fails on
    // pos 6.
    if (!ok) return "Wrong format on pos " + std::to_string(i + 1);
    i += len;
  }
  // Catches days that pass the 1 to 31 check but do not exist in the month, such as 30 February.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return "Wrong field values";
  out.Year = year;
  out.Month = month;
  out.Day = day;
  return std::string();
}

void WriteShortString(unsigned char* buffer, int32_t maxCount, std::string_view text) {
  if (!buffer) return;
  // The mask keeps the count within one length byte: a maxCount of 300 allows 44 characters, and
  // 256 allows none.
  const size_t n = std::min<size_t>(text.size(), static_cast<uint32_t>(maxCount) & 0xFFu);
  buffer[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(buffer + 1, text.data(), n);
}

// The result is a view into the argument, so it must not outlive that text. With two-byte
// characters and a limit of 3, index 3 is a continuation byte, so the cut moves back to 2.
std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t n = maxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}
