#pragma once
// Local-time conversion of the operating system.
#include <cstdint>

namespace pf {
struct TBrokenTime {
  int Year, Month, Day, Hour, Minute, Second, DayOfWeek;
};
// Seconds since 1970-01-01 UTC to local broken-down time.
TBrokenTime LocalBrokenTime(int64_t unixSeconds);
// Local broken-down time to seconds since 1970-01-01 UTC.
int64_t LocalSecondsFromBroken(const TBrokenTime& t);
}  // namespace pf
