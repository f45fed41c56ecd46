#include <ctime>

#include "platform/pfTime.h"

namespace pf {
TBrokenTime LocalBrokenTime(int64_t unixSeconds) {
  __time64_t t = static_cast<__time64_t>(unixSeconds);
  struct tm tmv {};
  _localtime64_s(&tmv, &t);
  return {tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, tmv.tm_wday};
}
int64_t LocalSecondsFromBroken(const TBrokenTime& b) {
  struct tm tmv {};
  tmv.tm_year = b.Year - 1900;
  tmv.tm_mon = b.Month - 1;
  tmv.tm_mday = b.Day;
  tmv.tm_hour = b.Hour;
  tmv.tm_min = b.Minute;
  tmv.tm_sec = b.Second;
  tmv.tm_isdst = -1;
  return static_cast<int64_t>(_mktime64(&tmv));
}
}  // namespace pf
