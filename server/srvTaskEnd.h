// A task's end, stored and counted in one step. Every way a task ends (its
// register's outcome, its deadline, a cancel, a person's verdict) goes
// through TTaskEnds, so that the store and /metrics never tell different
// stories.
#pragma once

#include <optional>
#include <string>

#include "srvMetrics.h"
#include "srvOutcome.h"
#include "srvTaskStore.h"

namespace srv {

// The end of a task its register ran: its outcome, the driver's answer,
// the time at the register (for the histogram) and how the store syncs it.
struct TTaskEnd {
  std::string Id;
  TTaskKind Kind = TTaskKind::Fiscal;
  TOutcome Outcome;
  std::string Answer;
  std::optional<double> Seconds;
  TTaskStore::TSync Sync = TTaskStore::TSync::Now;
};

class TTaskEnds {
 public:
  TTaskEnds(TTaskStore& store, TTaskMetrics& metrics) : store_(store), metrics_(metrics) {}

  // Stores the outcome of a running task and counts it when final (an
  // unresolved one is marked, not counted); false while the store refuses it.
  bool Finish(const TTaskEnd& end);
  // queued -> expired; false when the task is no longer queued.
  bool Expire(const TTask& task);
  // queued -> cancelled; cancelled receives the task as stored afterwards
  // (empty when it could not be read back).
  TTaskStore::TCancel Cancel(const std::string& id, std::optional<TTask>& cancelled);
  // A person's verdict on a task that waits for one.
  TTaskStore::TSettle Settle(const std::string& id, bool printed, TTask& stored);

 private:
  TTaskStore& store_;
  TTaskMetrics& metrics_;
};

}  // namespace srv
