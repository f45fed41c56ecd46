/*
 * Supplies wall-clock time that can be replaced, its conversion to and from local time, and a
 * separate monotonic counter. ClockNow reads an atomic flag first and takes the lock only when
 * SetClockOverride has installed a replacement.
 */
#include "common/uClock.h"

#include <atomic>
#include <mutex>

#include "platform/pfTime.h"

namespace {
std::mutex gClockLock;
std::function<TClockPoint()> gOverride;
// Set while an override is in place: every log line of every instance asks
// the clock, so without an override no lock is shared between instances.
std::atomic<bool> gOverridden{false};
}  // namespace

TClockPoint ClockNow() {
  if (gOverridden.load(std::memory_order_acquire)) {
    // The replacement runs under this lock, so it must not call ClockNow or SetClockOverride
    // itself. It is tested again because it may have been removed since the flag was read.
    std::lock_guard<std::mutex> g(gClockLock);
    if (gOverride) return gOverride();
  }
  return std::chrono::system_clock::now();
}

void SetClockOverride(std::function<TClockPoint()> now) {
  std::lock_guard<std::mutex> g(gClockLock);
  gOverride = std::move(now);
  gOverridden.store(static_cast<bool>(gOverride), std::memory_order_release);
}

TLocalTime ToLocalTime(TClockPoint t) {
  const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  int64_t s = secs.time_since_epoch().count();
  // The cast to seconds rounds toward zero, so times before the epoch leave a negative rest: -1.5
  // s gives -1 and -500, corrected to -2 and 500.
  if (ms < 0) {
    ms += 1000;
    --s;
  }
  pf::TBrokenTime b = pf::LocalBrokenTime(s);
  TLocalTime r;
  r.Year = b.Year;
  r.Month = b.Month;
  r.Day = b.Day;
  r.Hour = b.Hour;
  r.Minute = b.Minute;
  r.Second = b.Second;
  r.DayOfWeek = b.DayOfWeek;
  r.MSec = static_cast<int>(ms);
  return r;
}

TClockPoint FromLocalTime(const TLocalTime& t) {
  pf::TBrokenTime b{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, 0};
  const int64_t s = pf::LocalSecondsFromBroken(b);
  return TClockPoint(std::chrono::seconds(s)) + std::chrono::milliseconds(t.MSec);
}

TLocalTime ClockLocalNow() { return ToLocalTime(ClockNow()); }

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
