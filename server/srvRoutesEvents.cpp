// The event stream: every change the store's change log holds, pushed as
// server-sent events, and the register watcher that logs summaries.
#include <algorithm>
#include <memory>
#include <optional>

#include "srvApi.h"
#include "srvService.h"

namespace srv {

using nlohmann::json;

namespace {

// Rows read from the log at one look; a client far behind gets the rest at the next.
constexpr int kEventBatch = 200;
// How long a stream waits for a change before it looks whether its client
// is gone or the server stops.
constexpr auto kEventSlice = std::chrono::milliseconds(500);

// One event as the stream sends it; the data is one line of JSON.
std::string EventText(const TLogEvent& e) {
  const std::string data = e.Task ? Dump(TaskJson(*e.Task)) : e.Data;
  return "id: " + std::to_string(e.Id) + "\nevent: " + e.Type + "\ndata: " + data + "\n\n";
}

// What tells a register's summary changed: the ages and read times that
// tick by themselves are left out.
json Steady(json j) {
  if (!j.is_object()) return j;
  for (auto it = j.begin(); it != j.end();) {
    const std::string& key = it.key();
    const bool ticks = key.size() > 8 && (key.compare(key.size() - 8, 8, "_seconds") == 0);
    if (ticks || key == "status_at") {
      it = j.erase(it);
    } else {
      *it = Steady(*it);
      ++it;
    }
  }
  return j;
}

// A resume point the log cannot serve: before its oldest row kept (retention
// removed what followed it) or past the newest id it ever gave (the client
// followed another store, or this one came back from a backup). The client
// is told (its lists must be read afresh) by an event whose id is where the
// stream goes on from; none when the log serves the point as it is.
std::optional<TLogEvent> Gap(int64_t after, const TTaskStore::TEventSpan& span) {
  json d = {{"last_event_id", after}};
  TLogEvent e;
  e.Type = "gap";
  if (after < span.FirstKept - 1) {
    e.Id = span.FirstKept - 1;
    d["reason"] = "pruned";
    d["first_kept"] = span.FirstKept;
    d["message"] = "events " + std::to_string(after + 1) + " to " + std::to_string(e.Id) +
                   " are no longer kept: read the tasks and registers afresh";
  } else if (after > span.LastGiven) {
    e.Id = span.LastGiven;
    d["reason"] = "unknown";
    d["last_given"] = span.LastGiven;
    d["message"] = "event " + std::to_string(after) + " is beyond the newest this store has given (" +
                   std::to_string(span.LastGiven) + "): read the tasks and registers afresh";
  } else {
    return std::nullopt;
  }
  e.Data = Dump(d);
  return e;
}

struct TStream {
  int64_t After = 0;  // the last id sent (or the one the client resumes from)
  bool Opened = false;
  // Whether the log may have lost rows after After: at a resume, and while
  // the stream catches up in full batches (retention may run meanwhile).
  bool MayGap = false;
  std::chrono::steady_clock::time_point Beat;  // the next heartbeat when nothing is sent before
};

// The stream's next events from the log, a gap first when there is one.
std::string NextEvents(TTaskStore& store, TStream& st) {
  std::string out;
  if (st.MayGap) {
    const auto span = store.EventSpan();
    const auto gap = span ? Gap(st.After, *span) : std::nullopt;
    if (gap) {
      out += EventText(*gap);
      st.After = gap->Id;
    }
  }
  const auto batch = store.EventsAfter(st.After, kEventBatch);
  for (const TLogEvent& e : batch) {
    out += EventText(e);
    st.After = e.Id;
  }
  st.MayGap = batch.size() == static_cast<size_t>(kEventBatch);
  return out;
}

}  // namespace

void TService::Events(const httplib::Request& req, httplib::Response& res) {
  std::string given = req.get_header_value("Last-Event-ID");
  if (given.empty() && req.has_param("last_event_id")) given = req.get_param_value("last_event_id");
  int64_t after = 0;
  if (!given.empty() && !ParseInt(given, 0, INT64_MAX, after))
    return Error(res, 400, "invalid_last_event_id", "Last-Event-ID must be an event id (a whole number from 0)");
  // Without one, the stream begins with what changes from now on.
  if (given.empty()) after = store_.EventSpan().value_or(TTaskStore::TEventSpan{}).LastGiven;
  // Each stream holds a request thread while it lives: a bounded number of them.
  if (streams_.fetch_add(1) >= config_.EventStreams) {
    streams_.fetch_sub(1);
    res.set_header("Retry-After", "5");
    return Error(res, 503, "too_many_streams",
                 "the server has " + std::to_string(config_.EventStreams) +
                     " event streams open already (event_streams)");
  }
  const auto heartbeat = std::chrono::seconds(config_.EventHeartbeatSeconds);
  auto st = std::make_shared<TStream>();
  st->After = after;
  st->MayGap = !given.empty();
  st->Beat = std::chrono::steady_clock::now() + heartbeat;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, st, heartbeat](size_t, httplib::DataSink& sink) {
        if (stopAsked_) return false;
        std::string out;
        if (!st->Opened) {
          // The head and a first line go out at once: the client knows the stream is open.
          out = "retry: 2000\n: open\n\n";
          st->Opened = true;
        }
        // Counted before the log is read: a commit in between is looked at again.
        const uint64_t seen = store_.Logged();
        out += NextEvents(store_, *st);
        if (out.empty()) {
          if (sink.is_writable && !sink.is_writable()) return false;  // the client has gone
          const auto now = std::chrono::steady_clock::now();
          if (now < st->Beat) {
            store_.WaitLogged(seen, std::min(st->Beat, now + kEventSlice));
            return true;
          }
          out = ": heartbeat\n\n";
        }
        // The write gives up on a client that does not take it (write_timeout):
        // it holds this stream's thread, never a worker or the store.
        if (!sink.write(out.data(), out.size())) return false;
        st->Beat = std::chrono::steady_clock::now() + heartbeat;
        return true;
      },
      [this](bool) { streams_.fetch_sub(1); });
}

void TService::WatchRegisters() {
  std::vector<json> last(registers_.size());
  for (;;) {
    for (size_t i = 0; i < registers_.size(); ++i) {
      json now = registers_[i]->Summary();
      json steady = Steady(now);
      if (steady == last[i]) continue;
      // Noted as seen only once logged: a store that took no write is tried again.
      if (store_.LogRegister(Dump(now))) last[i] = std::move(steady);
    }
    std::unique_lock<std::mutex> lock(houseMu_);
    if (houseCv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return houseStop_; })) return;
  }
}

}  // namespace srv
