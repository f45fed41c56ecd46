/*
 * Converts text between UTF-8 and code page 866, and numbers, amounts and dates to and from text.
 * The parsers return false on malformed text and write their output only on success. Dates are
 * read and written in the process's local time zone. Widths are counted in code points, as a
 * Cyrillic letter is one byte in code page 866 but two in UTF-8.
 */
#include "sim/simText.h"

#include <cstdio>

namespace sim {

namespace {

// Upper half of code page 866 as Unicode code points.
const uint16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Writes at most three bytes, which covers code points up to U+FFFF and so the whole table above.
// U+0410 comes out as D0 90.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at pos; malformed bytes come back as U+FFFD, one byte each.
uint32_t NextCodePoint(const std::string& s, size_t& pos) {
  const auto c = static_cast<unsigned char>(s[pos++]);
  if (c < 0x80) return c;
  // The lead byte tells how many continuation bytes follow; -1 marks a continuation byte standing
  // where a lead should be.
  int extra = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC0) ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  uint32_t cp = c & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    // The byte that breaks the sequence is not consumed, so the next call starts on it.
    if (pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
  }
  return cp;
}

bool TwoDigits(const std::string& s, size_t at, int& value) {
  if (at + 2 > s.size()) return false;
  char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  value = (a - '0') * 10 + (b - '0');
  return true;
}

// snprintf ignores arguments the format does not use, so a two-field format can pass any value for
// c.
std::string Strf(const char* format, int a, int b, int c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

tm Local(time_t t) {
  tm out{};
  localtime_r(&t, &out);
  return out;
}

}  // namespace

std::string ToUtf8(const std::string& cp866) {
  std::string out;
  out.reserve(cp866.size() * 2);
  for (char byte : cp866) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80)
      out += char(c);
    else
      AppendUtf8(out, kCp866High[c - 0x80]);
  }
  return out;
}

std::string FromUtf8(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    uint32_t cp = NextCodePoint(utf8, pos);
    if (cp < 0x80) {
      out += char(cp);
      continue;
    }
    // Stays '?' for a character the code page lacks, and for the U+FFFD of malformed input.
    char mapped = '?';
    for (int i = 0; i < 128; ++i) {
      if (kCp866High[i] == cp) {
        mapped = char(0x80 + i);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

// Counts the bytes that are not continuation bytes, so a two-letter Cyrillic word of four bytes
// gives 2.
size_t Utf8Length(const std::string& utf8) {
  size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool ParseInteger(const std::string& text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Refuses an empty text, a lone minus and more than 18 digits; 18 nines still fit in int64_t, so
  // the loop below cannot overflow.
  if (i == text.size() || text.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

// Gives the value scaled by 10^decimals: with 2 decimals "12.5" becomes 1250.
bool ParseFixed(const std::string& text, int decimals, int64_t& value) {
  size_t dot = text.find('.');
  std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
  std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  // The sign is kept apart from the digits, or "-0.50" would lose it with its zero whole part.
  bool negative = !whole.empty() && whole[0] == '-';
  if (negative) whole.erase(0, 1);
  if (whole.empty() && frac.empty()) return false;
  // Excess decimals are refused, not rounded.
  if (frac.size() > size_t(decimals) || whole.size() > 15) return false;
  // "5." is refused while ".5" passes.
  if (dot != std::string::npos && frac.empty()) return false;
  for (char c : whole + frac)
    if (c < '0' || c > '9') return false;
  int64_t v = 0;
  for (char c : whole) v = v * 10 + (c - '0');
  // Missing decimals count as zeros.
  for (int i = 0; i < decimals; ++i) v = v * 10 + (size_t(i) < frac.size() ? frac[static_cast<size_t>(i)] - '0' : 0);
  value = negative ? -v : v;
  return true;
}

std::string FormatMoney(int64_t hundredths) {
  char buf[40];
  // Adding 1 before the negation keeps the smallest int64_t from overflowing; -150 goes through
  // 149 to 150 and prints as "-1.50".
  uint64_t a = hundredths < 0 ? uint64_t(-(hundredths + 1)) + 1 : uint64_t(hundredths);
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", hundredths < 0 ? "-" : "", static_cast<unsigned long long>(a / 100),
                static_cast<unsigned long long>(a % 100));
  return buf;
}

// 1050 gives "10.5" and 1000 gives "10": the point stops the stripping, so zeros of the whole part
// survive.
std::string FormatPercent(int64_t hundredths) {
  std::string s = FormatMoney(hundredths);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// An empty time means midnight; two-digit years fall in 2000 to 2099.
bool ParseDateTime(const std::string& ddmmyy, const std::string& hhnnss, time_t& out) {
  int d, m, y, hh = 0, nn = 0, ss = 0;
  if (ddmmyy.size() != 6 || !TwoDigits(ddmmyy, 0, d) || !TwoDigits(ddmmyy, 2, m) || !TwoDigits(ddmmyy, 4, y))
    return false;
  if (!hhnnss.empty() &&
      (hhnnss.size() != 6 || !TwoDigits(hhnnss, 0, hh) || !TwoDigits(hhnnss, 2, nn) || !TwoDigits(hhnnss, 4, ss)))
    return false;
  if (d < 1 || d > 31 || m < 1 || m > 12 || hh > 23 || nn > 59 || ss > 59) return false;
  tm t{};
  t.tm_mday = d;
  t.tm_mon = m - 1;
  t.tm_year = 100 + y;
  t.tm_hour = hh;
  t.tm_min = nn;
  t.tm_sec = ss;
  // A negative value leaves it to mktime to find out whether summer time applies.
  t.tm_isdst = -1;
  // mktime also normalises t: 31 February 2026 turns into 3 March, so the day no longer equals d.
  time_t r = mktime(&t);
  if (r == time_t(-1) || t.tm_mday != d) return false;  // 31 February and the like
  out = r;
  return true;
}

std::string FormatDate(time_t t) {
  tm l = Local(t);
  return Strf("%02d%02d%02d", l.tm_mday, l.tm_mon + 1, l.tm_year % 100);
}

std::string FormatTime(time_t t) {
  tm l = Local(t);
  return Strf("%02d%02d%02d", l.tm_hour, l.tm_min, l.tm_sec);
}

std::string FormatHuman(time_t t) {
  tm l = Local(t);
  return Strf("%02d.%02d.%04d", l.tm_mday, l.tm_mon + 1, l.tm_year + 1900) + Strf(" %02d:%02d", l.tm_hour, l.tm_min, 0);
}

// Parts too long for the width still get one space between them, and the line then runs over. With
// width 20, parts of 5 and 4 characters get 11 spaces.
std::string PadLine(const std::string& left, const std::string& right, size_t width) {
  size_t used = Utf8Length(left) + Utf8Length(right);
  return left + std::string(used < width ? width - used : 1, ' ') + right;
}

}  // namespace sim
