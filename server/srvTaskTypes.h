// What a task is (its kind) and where it stands (its state), as values. Text
// appears only where a task crosses a border: the JSON of the API, the rows
// of the task store and the labels of /metrics, each through the one table
// of names below.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace srv {

enum class TTaskKind { Fiscal, Unfiscal, Program, Drawer, Display, Menu };

enum class TTaskState {
  Queued,
  Running,
  Done,
  Failed,
  Cancelled,
  Expired,  // its deadline passed before it started; never ran
};

// The states by their short names.
inline constexpr TTaskState kQueued = TTaskState::Queued;
inline constexpr TTaskState kRunning = TTaskState::Running;
inline constexpr TTaskState kDone = TTaskState::Done;
inline constexpr TTaskState kFailed = TTaskState::Failed;
inline constexpr TTaskState kCancelled = TTaskState::Cancelled;
inline constexpr TTaskState kExpired = TTaskState::Expired;

template <typename E>
struct TNamed {
  E Value;
  const char* Name;
};

// Each value once, in the order the API's messages list them.
inline constexpr TNamed<TTaskKind> kTaskKinds[] = {
    {TTaskKind::Fiscal, "fiscal"}, {TTaskKind::Unfiscal, "unfiscal"}, {TTaskKind::Program, "program"},
    {TTaskKind::Drawer, "drawer"}, {TTaskKind::Display, "display"},   {TTaskKind::Menu, "menu"},
};
inline constexpr TNamed<TTaskState> kTaskStates[] = {
    {kQueued, "queued"}, {kRunning, "running"},     {kDone, "done"},
    {kFailed, "failed"}, {kCancelled, "cancelled"}, {kExpired, "expired"},
};

const char* Name(TTaskKind kind);
const char* Name(TTaskState state);
std::optional<TTaskKind> TaskKindNamed(std::string_view name);
std::optional<TTaskState> TaskStateNamed(std::string_view name);
// Every name of the table, "a, b, c" (the API's messages list them so).
std::string KindNames();
std::string StateNames();

// By name (logs, test failures).
std::ostream& operator<<(std::ostream& os, TTaskKind kind);
std::ostream& operator<<(std::ostream& os, TTaskState state);

// done, failed, cancelled and expired: the task will not change again.
bool FinalState(TTaskState state);

}  // namespace srv
