// What the page and the metrics show of a register between tasks: the
// pieces of its status record read for people (shift age, OFD queue age,
// paper), and its model as the driver's log names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Xelo.h"

namespace srv {

// The age of the open shift. The status record says only whether a shift
// is open (and whether it is older than 24 hours), so the age counts from
// the moment this server saw the shift open: exact (within one status poll)
// when it saw the shift closed before or a new shift number, a lower bound
// when the shift was already open at the first look.
class TShiftClock {
 public:
  // One status poll at unix time now: ShiftState (0 closed, 1 open, 2 open
  // for over 24 hours) and the number of the open shift.
  void Observe(int state, int64_t shiftNumber, int64_t now);
  // Seconds since the shift opened; nothing while it is closed or unknown.
  std::optional<int64_t> Age(int64_t now) const;
  bool Exact() const { return exact_; }

 private:
  int state_ = -1;  // -1: not seen yet
  int64_t number_ = 0;
  std::optional<int64_t> openedAt_;
  bool exact_ = false;
};

// Seconds from the oldest unsent document's date (the register's local
// time) to nowLocal (this machine's local time as seconds since 1970);
// never negative.
int64_t OfdAgeSeconds(const XeloDateTime& oldest, int64_t nowLocal);

// This machine's local time as seconds since 1970 (the UTC time shifted by
// the zone's offset), the scale of the register's dates.
int64_t LocalNow();

// PaperStatus as one word: "ok", "low", "out", "door_open" or "error".
const char* PaperState(int32_t paperStatus);

// The register's model as the driver logged it at start-up ("Модель ККТ: ..."
// or the model it assumed), read from the newest log file of the instance
// in folder; empty when no log names it.
std::string ModelFromLog(const std::string& folder, int32_t instance);

}  // namespace srv
