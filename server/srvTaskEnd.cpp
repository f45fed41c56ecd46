/*
 * Each method changes the store first and touches the metrics only when the store reports that
 * this very call ended the task, so a repeated or late call counts nothing twice.
 */
#include "srvTaskEnd.h"

namespace srv {

bool TTaskEnds::Finish(const TTaskEnd& end) {
  const TOutcome& o = end.Outcome;
  // The task stays running in the store, so a later Finish or Settle can still end it.
  if (o.Unresolved) return store_.MarkUnresolved(end.Id, o.Message, o.NeedsPerson);
  const auto stored = store_.Finish(end.Id, o.State, o.Code, o.Message, o.DocNumber, end.Answer, end.Sync);
  if (stored == TTaskStore::TEnd::Stored) {
    metrics_.Finished(end.Kind, o.State);
    if (end.Seconds) metrics_.Duration(end.Kind, *end.Seconds);
  }
  // NotRunning gives true as well: the task is no longer running, so repeating the call would
  // change nothing.
  return stored != TTaskStore::TEnd::Error;
}

bool TTaskEnds::Expire(const TTask& task) {
  if (!store_.Expire(task.Id)) return false;
  metrics_.Finished(task.Kind, kExpired);
  return true;
}

TTaskStore::TCancel TTaskEnds::Cancel(const std::string& id, std::optional<TTask>& cancelled) {
  const TTaskStore::TCancel result = store_.Cancel(id);
  if (result != TTaskStore::TCancel::Cancelled) return result;
  // The kind is the stored task's: read back, as the answer shows it.
  cancelled = store_.Get(id);
  if (cancelled) metrics_.Finished(cancelled->Kind, kCancelled);
  return result;
}

TTaskStore::TSettle TTaskEnds::Settle(const std::string& id, bool printed, TTask& stored) {
  const TTaskStore::TSettle result = store_.SettleByHand(id, printed, stored);
  // The store also fills stored for NotUnresolved, so the result decides, not stored.
  if (result == TTaskStore::TSettle::Settled) metrics_.Finished(stored.Kind, stored.State);
  return result;
}

}  // namespace srv
