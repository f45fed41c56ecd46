/*
 * Turns task kinds and states into their texts and back by scanning the two name tables, so a row
 * added to a table reaches the lookups, the name lists and the stream output alike. FinalState
 * stands apart: it names its states itself.
 */
#include "srvTaskTypes.h"

#include <ostream>

namespace srv {
namespace {

template <typename E, size_t N>
const char* NameIn(const TNamed<E> (&table)[N], E value) {
  for (const auto& row : table)
    if (row.Value == value) return row.Name;
  return "?";  // not reached: every value has its row
}

// The whole name must match, case included: "done" gives kDone, while "Done" or an empty text
// gives nullopt.
template <typename E, size_t N>
std::optional<E> ValueIn(const TNamed<E> (&table)[N], std::string_view name) {
  for (const auto& row : table)
    if (name == row.Name) return row.Value;
  return std::nullopt;
}

template <typename E, size_t N>
std::string NamesIn(const TNamed<E> (&table)[N]) {
  std::string out;
  // The separator goes in front of a name once out has text, so none leads or trails.
  for (const auto& row : table) out += (out.empty() ? "" : ", ") + std::string(row.Name);
  return out;
}

}  // namespace

const char* Name(TTaskKind kind) { return NameIn(kTaskKinds, kind); }
const char* Name(TTaskState state) { return NameIn(kTaskStates, state); }
std::optional<TTaskKind> TaskKindNamed(std::string_view name) { return ValueIn(kTaskKinds, name); }
std::optional<TTaskState> TaskStateNamed(std::string_view name) { return ValueIn(kTaskStates, name); }
std::string KindNames() { return NamesIn(kTaskKinds); }
std::string StateNames() { return NamesIn(kTaskStates); }

std::ostream& operator<<(std::ostream& os, TTaskKind kind) { return os << Name(kind); }
std::ostream& operator<<(std::ostream& os, TTaskState state) { return os << Name(state); }

// A state added to the enum counts as not final until it is listed here.
bool FinalState(TTaskState state) {
  return state == kDone || state == kFailed || state == kCancelled || state == kExpired;
}

}  // namespace srv
