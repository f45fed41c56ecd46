#include <ctime>

#include "platform/pfTime.h"
#include "platform/pfTimeTm.h"

namespace pf {
TBrokenTime LocalBrokenTime(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  return BrokenFromTm(tmv);
}
int64_t LocalSecondsFromBroken(const TBrokenTime& b) {
  struct tm tmv = TmFromBroken(b);
  return static_cast<int64_t>(mktime(&tmv));
}
}  // namespace pf
