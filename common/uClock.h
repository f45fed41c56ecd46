#pragma once
// The one clock of the driver. Tests replace it to cross midnight or age the
// OFD queue without waiting.
#include <chrono>
#include <cstdint>
#include <functional>

struct TLocalTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int DayOfWeek = 0;  // 0 = Sunday
};

using TClockPoint = std::chrono::system_clock::time_point;

// Current wall-clock time (the replacement when one is set).
TClockPoint ClockNow();
// Current local time, broken down.
TLocalTime ClockLocalNow();
// Breaks a time point down into local time.
TLocalTime ToLocalTime(TClockPoint t);
// Local broken-down time back to a time point.
TClockPoint FromLocalTime(const TLocalTime& t);
// Replaces the clock (an empty function restores the system clock).
void SetClockOverride(std::function<TClockPoint()> now);

// Monotonic milliseconds for time-outs and elapsed times; never replaced.
int64_t MonotonicMs();
