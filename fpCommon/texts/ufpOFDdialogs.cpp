/*
 * Checks how long the oldest unsent document has waited for the OFD and tells the cashier when a
 * limit is passed. RunOfdQueueCheck drives everything through the hooks: it queries the queue,
 * turns the oldest date into an age, and either repeats after Retry, fails, or goes on to the
 * warning. The caller owns the armed flag and must keep it between calls, since it makes the
 * warning appear once per backlog.
 */
#include "fpCommon/texts/ufpOFDdialogs.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "common/uCallbacks.h"
#include "common/uClock.h"
#include "common/uLog.h"
#include "fpCommon/result/ufpResult_.h"

const char* const kOfdDialogCaption = "Состояние связи с ОФД";
// This format and the next take an int and then a string, in the order FormatMessage passes them.
const char* const kOfdErrorFormat = "Слишком долго не отправлены чеки в ОФД (%d чек за %s)";
const char* const kOfdWarningFormat = "Есть чеки не отправленные в ОФД  (%d чек за %s)";

namespace {
// Atomic, so the pause may be changed from another thread during a check; it is read again before
// each wait.
std::atomic<int> gRetryPauseMs{1000};

std::string FormatMessage(const TOfdCheckHooks& hooks, const char* format, int64_t count, int64_t age) {
  const std::string duration = FormatDuration(age);
  if (hooks.Format) return hooks.Format(format, count, duration);
  return StrFormat(format, static_cast<int>(count), duration.c_str());
}

// Whole seconds between now and local midnight of the oldest date.
int64_t AgeSeconds(const TfpDateTime& oldest) {
  // The time of day is copied as well, so the age runs from midnight just when those fields are
  // zero.
  TLocalTime t;
  t.Year = oldest.Year;
  t.Month = oldest.Month;
  t.Day = oldest.Day;
  t.Hour = oldest.Hour;
  t.Minute = oldest.Minute;
  t.Second = oldest.Second;
  const auto diff = std::chrono::duration_cast<std::chrono::seconds>(ClockNow() - FromLocalTime(t)).count();
  // A date ahead of the clock counts by its distance: two hours ahead gives 7200.
  return diff < 0 ? -diff : diff;
}
}  // namespace

void SetOfdRetryPauseMs(int ms) { gRetryPauseMs = ms < 0 ? 0 : ms; }
int OfdRetryPauseMs() { return gRetryPauseMs; }

std::string FormatDuration(int64_t s) {
  if (s < 0) s = -s;
  // For example, 93784 gives 1 day, 2 hours, 3 minutes and 4 seconds: "1 сут. 02:03:04".
  const int64_t days = s / 86400, hours = (s % 86400) / 3600, minutes = (s % 3600) / 60, seconds = s % 60;
  char buf[96];
  if (days == 0)
    std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", static_cast<int>(hours), static_cast<int>(minutes),
                  static_cast<int>(seconds));
  else
    std::snprintf(buf, sizeof buf, "%lld сут. %.2d:%.2d:%.2d", static_cast<long long>(days), static_cast<int>(hours),
                  static_cast<int>(minutes), static_cast<int>(seconds));
  return buf;
}

namespace {
int64_t HoursToSeconds(int64_t hours) {
  // A limit of more hours than seconds can count means no limit at all.
  int64_t seconds = 0;
  // Saturating keeps the sign: no age can exceed the maximum, and a negative limit still switches
  // its dialog off.
  if (__builtin_mul_overflow(hours, int64_t{3600}, &seconds))
    return hours > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return seconds;
}
}  // namespace

bool RunOfdQueueCheck(const TOfdCheckHooks& hooks, bool& armed, bool force, bool showHere, TXeloresult& result) {
  if (force) armed = true;
  const int64_t errorLimit = HoursToSeconds(hooks.ErrorHours);
  const int64_t warningLimit = HoursToSeconds(hooks.WarningHours);
  int64_t count = 0;
  int64_t age = 0;
  for (bool first = true;; first = false) {
    if (!first) {
      if (hooks.Wait)
        hooks.Wait(OfdRetryPauseMs());
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(OfdRetryPauseMs()));
    }
    TfpDateTime oldest;
    // A failed query leaves armed as it was, apart from the effect of force.
    if (!hooks.Query(result, count, oldest)) return false;
    if (count == 0) {
      armed = true;
      result.SetResult(xrOk);
      return true;
    }
    age = AgeSeconds(oldest);
    // The comparison is strict: with 240 hours, 864000 seconds passes and 864001 does not.
    if (!(errorLimit > 0 && age > errorLimit)) break;
    const std::string message = FormatMessage(hooks, kOfdErrorFormat, count, age);
    // Without a host nobody can be told; otherwise the cashier chooses to
    // wait for the register (Retry) or to give the document up.
    if (!hooks.HostShowsDialogs || !hooks.ShowDialog ||
        hooks.ShowDialog(kOfdDialogCaption, message, dkError, dbAbort | dbRetry, showHere) != drRetry) {
      return result.Fail(xrLogicError, message);
    }
  }
  // Falling back within the limit re-arms the warning, as an empty queue does, so the next backlog
  // is announced again.
  if (warningLimit <= 0 || age <= warningLimit) {
    armed = true;
  } else if (armed) {
    if (hooks.ShowDialog)
      hooks.ShowDialog(kOfdDialogCaption, FormatMessage(hooks, kOfdWarningFormat, count, age), dkWarning, dbOK,
                       showHere);
    // Cleared even if there was no dialog to show. The warning does not hold the document back;
    // the result is still xrOk.
    armed = false;
  }
  result.SetResult(xrOk);
  return true;
}
