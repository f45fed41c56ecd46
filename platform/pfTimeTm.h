// The broken-down time of pfTime.h to and from the C library's struct tm;
// the system calls that fill or read it are each system's own.
#pragma once

#include <ctime>

#include "platform/pfTime.h"

namespace pf {
inline TBrokenTime BrokenFromTm(const struct tm& t) {
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday};
}

// Daylight saving left for the library to tell (tm_isdst -1).
inline struct tm TmFromBroken(const TBrokenTime& b) {
  struct tm t {};
  t.tm_year = b.Year - 1900;
  t.tm_mon = b.Month - 1;
  t.tm_mday = b.Day;
  t.tm_hour = b.Hour;
  t.tm_min = b.Minute;
  t.tm_sec = b.Second;
  t.tm_isdst = -1;
  return t;
}
}  // namespace pf
