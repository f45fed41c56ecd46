/*
 * Converts record fields between their raw form and C++ text, dates and XML-ready strings, keeping
 * no state between calls. Dates pass through a day count from 1970-01-01: FromIsoText checks the
 * text, turns it into that count and shifts it to the record's own day 0, while CivilTime runs the
 * same arithmetic backwards and IsoText prints its parts. Malformed date text yields nullopt,
 * whereas an out-of-range time in a record is read as midnight.
 */
#include "hostkit/hkRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace hostkit {

namespace {
// Day 0 of the record is 1899-12-30; day 25569 is 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;
constexpr int32_t kMsPerDay = 86400000;

// Milliseconds since midnight; a value outside a day reads as midnight.
int32_t TimeOfDayMs(const XeloDateTime& value) { return value.MSecs >= 0 && value.MSecs < kMsPerDay ? value.MSecs : 0; }

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years start in March here, which puts the leap day last, so January and February belong to the
  // year before. For 2024-01-01: y 2023, era 5, yoe 23, doy 306, doe 8706, giving 5 * 146097 +
  // 8706 - 719468 = 19723.
  y -= m <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so subtracting 399 makes negative years round down and
  // keeps yoe within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// The number of `width` digits at `at`, or -1.
int Digits(const std::string& text, size_t at, size_t width) {
  if (at + width > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Milliseconds of "THH:MM:SS" or "THH:MM:SS.mmm" at `at`, or -1.
int TimeOfDay(const std::string& text, size_t at) {
  if (text[at] != 'T' && text[at] != ' ') return -1;
  const bool millis = text.size() == at + 13;
  // The length is settled before the separators are indexed: exactly 9 or 13 characters must
  // remain from `at`.
  if (text.size() != at + 9 && !millis) return -1;
  if (text[at + 3] != ':' || text[at + 6] != ':' || (millis && text[at + 9] != '.')) return -1;
  const int h = Digits(text, at + 1, 2), m = Digits(text, at + 4, 2), s = Digits(text, at + 7, 2);
  const int ms = millis ? Digits(text, at + 10, 3) : 0;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0) return -1;
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}
}  // namespace

std::string ShortText(const unsigned char* field, size_t capacity) {
  if (!field || capacity == 0) return {};
  // One byte of the capacity holds the length, so a 36-byte field yields at most 35 characters.
  const size_t n = std::min<size_t>(field[0], capacity - 1);
  return std::string(reinterpret_cast<const char*>(field + 1), n);
}

std::string BufferText(const char* buffer, size_t size) {
  if (!buffer) return {};
  const void* end = std::memchr(buffer, '\0', size);
  return std::string(buffer, end ? static_cast<size_t>(static_cast<const char*>(end) - buffer) : size);
}

TCivilTime CivilTime(const XeloDateTime& value) {
  const int64_t z = static_cast<int64_t>(value.Days) - kUnixEpochDay + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days counted so far, so that dividing by 365 gives the year: for
  // 2024-01-01, doe 8706 becomes 8701, hence 23.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  TCivilTime t;
  t.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February are mp 10 and 11 of a year that began the previous March, so the civil
  // year is one higher.
  t.Year = yoe + era * 400 + (t.Month <= 2 ? 1 : 0);
  const int32_t ms = TimeOfDayMs(value);
  t.Hour = ms / 3600000;
  t.Minute = ms / 60000 % 60;
  t.Second = ms / 1000 % 60;
  t.Millisecond = ms % 1000;
  return t;
}

std::string IsoText(const XeloDateTime& value) {
  const TCivilTime t = CivilTime(value);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d", static_cast<long long>(t.Year), t.Month,
                t.Day, t.Hour, t.Minute, t.Second, t.Millisecond);
  return text;
}

std::optional<XeloDateTime> FromIsoText(const std::string& text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int y = Digits(text, 0, 4), m = Digits(text, 5, 2), d = Digits(text, 8, 2);
  // The month is checked before the day because DaysInMonth uses it as an array index.
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return std::nullopt;
  const int ms = text.size() == 10 ? 0 : TimeOfDay(text, 10);
  if (ms < 0) return std::nullopt;
  // Four digits of year always fit the record's day count.
  const int64_t days = DaysFromCivil(y, m, d) + kUnixEpochDay;
  return XeloDateTime{static_cast<int32_t>(days), ms};
}

// Milliseconds are dropped: Days 45292 with MSecs 1500 gives 19723 * 86400 + 1 = 1704067201.
int64_t LocalSeconds(const XeloDateTime& value) {
  return (static_cast<int64_t>(value.Days) - kUnixEpochDay) * 86400 + TimeOfDayMs(value) / 1000;
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string XmlUnescape(const std::string& text) {
  static constexpr std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  // A single pass never rereads its own output, so "&amp;lt;" becomes "&lt;" and not "<".
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&')
      for (const auto& [entity, plain] : kEntities)
        if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
          c = plain;
          // Stops on the entity's last character, which the loop's own ++i then steps over.
          i += std::char_traits<char>::length(entity) - 1;
          break;
        }
    out += c;
  }
  return out;
}

}  // namespace hostkit
