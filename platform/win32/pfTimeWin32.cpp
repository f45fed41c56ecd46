/*
 * Converts between Unix seconds and local broken-down time with the 64-bit C runtime calls, going
 * through struct tm both ways.
 */
#include <ctime>

#include "platform/pfTime.h"
#include "platform/pfTimeTm.h"

namespace pf {
TBrokenTime LocalBrokenTime(int64_t unixSeconds) {
  __time64_t t = static_cast<__time64_t>(unixSeconds);
  struct tm tmv {};
  _localtime64_s(&tmv, &t);
  return BrokenFromTm(tmv);
}
int64_t LocalSecondsFromBroken(const TBrokenTime& b) {
  struct tm tmv = TmFromBroken(b);
  return static_cast<int64_t>(_mktime64(&tmv));
}
}  // namespace pf
