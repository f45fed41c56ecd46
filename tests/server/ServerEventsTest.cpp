// Pushed events and browser point-of-sale: the event stream read, dropped
// and resumed against the store's own record of the tasks, its bound and
// heartbeat, a client that never reads; pages of listed and unlisted
// origins calling the API.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <set>

#include "ServerRig.h"
#include "srvConfig.h"
#include "srvTaskStore.h"

namespace srvtest {
namespace {

json DrawerTask(int n) { return {{"id", Uuid(n, 7)}, {"register", "till-1"}, {"kind", "drawer"}}; }

struct TEvent {
  int64_t Id = 0;
  std::string Type;
  json Data;
  bool operator==(const TEvent& o) const { return Id == o.Id && Type == o.Type && Data == o.Data; }
};

// Reads an event stream until `enough` says so (then drops the connection)
// or the stream ends; heartbeats counts the heartbeat comments seen.
struct TStreamRead {
  int Status = 0;
  std::string Type;
  std::vector<TEvent> Events;
  int Heartbeats = 0;
  std::string Body;  // a refusal's body
};

TStreamRead ReadStream(TServerRig& rig, const std::string& path, httplib::Headers headers,
                       const std::function<bool(const TStreamRead&)>& enough) {
  httplib::Client client("127.0.0.1", rig.Port());
  client.set_read_timeout(60, 0);
  headers.emplace("Authorization", std::string("Bearer ") + TServerRig::kToken);
  TStreamRead out;
  std::string buf;
  const auto r = client.Get(
      path.c_str(), headers,
      [&](const httplib::Response& res) {
        out.Status = res.status;
        out.Type = res.get_header_value("Content-Type");
        return true;
      },
      [&](const char* data, size_t len) {
        if (out.Status != 200) {
          out.Body.append(data, len);
          return true;
        }
        buf.append(data, len);
        for (size_t end; (end = buf.find("\n\n")) != std::string::npos;) {
          const std::string block = buf.substr(0, end);
          buf.erase(0, end + 2);
          TEvent e;
          std::istringstream lines(block);
          for (std::string line; std::getline(lines, line);) {
            if (line == ": heartbeat") ++out.Heartbeats;
            if (line.rfind("id: ", 0) == 0) e.Id = std::stoll(line.substr(4));
            if (line.rfind("event: ", 0) == 0) e.Type = line.substr(7);
            if (line.rfind("data: ", 0) == 0) e.Data = json::parse(line.substr(6), nullptr, false);
          }
          if (!e.Type.empty()) out.Events.push_back(e);
          if (enough(out)) return false;
        }
        return true;
      });
  if (r) out.Status = r->status;
  return out;
}

// True once every task of ids has a final state among the events.
bool AllEnded(const std::vector<TEvent>& events, const std::set<std::string>& ids) {
  std::set<std::string> ended;
  for (const auto& e : events)
    if (e.Type == "task" && (e.Data["state"] == "done" || e.Data["state"] == "failed")) ended.insert(e.Data["id"]);
  return std::includes(ended.begin(), ended.end(), ids.begin(), ids.end());
}

TEST(ServerEvents, AStreamDroppedMidwayResumesWithoutLossOrRepeat) {
  TServerRig rig(1, true);
  ASSERT_TRUE(rig.StartServer());
  constexpr int kTasks = 12;
  std::set<std::string> ids;
  for (int i = 0; i < kTasks; ++i) ids.insert(DrawerTask(i)["id"]);
  // The tasks run while the first reader reads and after it dropped.
  std::thread poster([&] {
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(rig.Post(DrawerTask(i)).Status, 201);
  });
  int taskEvents = 0;
  const TStreamRead first = ReadStream(rig, "/api/v1/events?last_event_id=0", {}, [&](const TStreamRead& s) {
    taskEvents = 0;
    for (const auto& e : s.Events) taskEvents += e.Type == "task";
    return taskEvents >= kTasks;  // about a third of the tasks' changes
  });
  ASSERT_EQ(first.Status, 200);
  EXPECT_EQ(first.Type, "text/event-stream");
  ASSERT_FALSE(first.Events.empty());
  const std::string last = std::to_string(first.Events.back().Id);
  const TStreamRead second = ReadStream(rig, "/api/v1/events", {{"Last-Event-ID", last}}, [&](const TStreamRead& s) {
    std::vector<TEvent> seen = first.Events;
    seen.insert(seen.end(), s.Events.begin(), s.Events.end());
    return AllEnded(seen, ids);
  });
  poster.join();
  std::vector<TEvent> both = first.Events;
  both.insert(both.end(), second.Events.begin(), second.Events.end());
  ASSERT_TRUE(AllEnded(both, ids));
  // A fresh read of the whole log, up to where the second one stopped, is
  // the two reads together: none missing, none twice, each as it was.
  const int64_t end = both.back().Id;
  const TStreamRead whole = ReadStream(rig, "/api/v1/events?last_event_id=0", {}, [&](const TStreamRead& s) {
    return !s.Events.empty() && s.Events.back().Id >= end;
  });
  ASSERT_EQ(whole.Events.size(), both.size());
  for (size_t i = 0; i < both.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(whole.Events[i], both[i]);
    if (i > 0) {
      EXPECT_GT(both[i].Id, both[i - 1].Id);
    }
  }
  // Against the store: each task was seen queued, running and in the
  // state the store now holds, in that order, each once; the last event
  // is the task as GET /tasks/{id} shows it (less the document).
  std::map<std::string, std::vector<std::string>> states;
  std::map<std::string, json> lastSeen;
  for (const auto& e : both) {
    if (e.Type != "task") continue;
    states[e.Data["id"]].push_back(e.Data["state"]);
    lastSeen[e.Data["id"]] = e.Data;
  }
  EXPECT_EQ(states.size(), ids.size());
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    json stored = rig.Call("GET", "/api/v1/tasks/" + id).Json();
    stored.erase("document");
    stored.erase("drawer");
    EXPECT_EQ(lastSeen[id], stored);
    std::vector<std::string> changes;  // the states in the order seen, repeats of one state joined
    for (const auto& s : states[id])
      if (changes.empty() || changes.back() != s) changes.push_back(s);
    EXPECT_EQ(changes, (std::vector<std::string>{"queued", "running", stored["state"].get<std::string>()}));
  }
  // The register's summary is among the events too.
  EXPECT_TRUE(std::any_of(both.begin(), both.end(),
                          [](const TEvent& e) { return e.Type == "register" && e.Data["id"] == "till-1"; }));
}

TEST(ServerEvents, HeartbeatsKeepAnIdleStreamAndABadResumePointIsRefused) {
  TServerRig rig(1, true);
  rig.ExtraConfig = "event_heartbeat_seconds = 1\n";
  ASSERT_TRUE(rig.StartServer());
  const TStreamRead s = ReadStream(rig, "/api/v1/events", {}, [](const TStreamRead& r) { return r.Heartbeats >= 2; });
  EXPECT_EQ(s.Status, 200);
  EXPECT_GE(s.Heartbeats, 2);
  for (const std::string bad : {"?last_event_id=x", "?last_event_id=-1", "?last_event_id=99999999999999999999"}) {
    SCOPED_TRACE(bad);
    const TReply r = rig.Call("GET", "/api/v1/events" + bad);
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(r.Json()["error"]["code"], "invalid_last_event_id");
  }
  const TReply r = rig.Call("GET", "/api/v1/events", "", nullptr, {{"Last-Event-ID", "1e3"}});
  EXPECT_EQ(r.Status, 400);
}

TEST(ServerEvents, OpenStreamsAreBoundedAndAClosedOneGivesWay) {
  TServerRig rig(1, true);
  rig.ExtraConfig = "event_streams = 2\nhttp_threads = 6\nevent_heartbeat_seconds = 1\n";
  ASSERT_TRUE(rig.StartServer());
  std::atomic<bool> release{false};
  std::atomic<int> open{0};
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; ++i)
    holders.emplace_back([&] {
      bool counted = false;
      ReadStream(rig, "/api/v1/events", {}, [&](const TStreamRead& r) {
        if (r.Heartbeats > 0 && !counted) {
          counted = true;
          ++open;
        }
        return release.load();
      });
    });
  while (open < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const TReply over = rig.Call("GET", "/api/v1/events");
  EXPECT_EQ(over.Status, 503);
  EXPECT_EQ(over.Json()["error"]["code"], "too_many_streams");
  // The rest of the API is served meanwhile.
  EXPECT_EQ(rig.Call("GET", "/api/v1/tasks").Status, 200);
  EXPECT_EQ(rig.Post(DrawerTask(1), "?wait=30").Json()["state"], "done");
  release = true;
  for (auto& t : holders) t.join();
  // A dropped stream's place is free once the server notices (at its next write).
  int status = 0;
  for (int i = 0; i < 300 && status != 200; ++i) {
    status = ReadStream(rig, "/api/v1/events", {}, [](const TStreamRead&) { return true; }).Status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200);
}

TEST(ServerEvents, AClientThatNeverReadsDoesNotHoldUpTasks) {
  TServerRig rig(1);
  rig.ExtraConfig = "event_streams = 1\n";
  ASSERT_TRUE(rig.StartServer());
  // A stream with the smallest receive window, never read.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int small = 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(rig.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string get = "GET /api/v1/events?last_event_id=0 HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(rig.Port()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  // Tasks with long messages fill what the stream's client does not take.
  for (int i = 0; i < 40; ++i) {
    const json r = rig.Post(SaleTask(Uuid(i, 8), "till-1", 100 + i, 20), "?wait=60").Json();
    EXPECT_EQ(r["state"], "done") << r.dump();
  }
  // The stream that is not read is open all the while: it takes the one place.
  const TReply second = rig.Call("GET", "/api/v1/events");
  EXPECT_EQ(second.Status, 503) << second.Body;
  // A stop does not wait for it either.
  rig.Stop();
  ::close(fd);
}

// The change log as the store keeps it: one row per change that happened,
// none for a write that changed nothing, pruned with the tasks.
TEST(ServerEvents, TheStoreLogsEachChangeOnceAndPrunesWithTheTasks) {
  TServerRig rig(0);
  using Clock = std::chrono::system_clock;
  Clock::time_point now = Clock::now() - std::chrono::hours(24 * 100);
  srv::TTaskStore store;
  store.SetClock([&] { return now; });
  std::string error;
  ASSERT_TRUE(store.Open(rig.Path("tasks.db"), error)) << error;
  srv::TTask t;
  t.Id = Uuid(1, 9);
  t.Register = "till-1";
  t.Kind = srv::TTaskKind::Fiscal;
  t.Document = "<FiscalDocument/>";
  t.Request = t.Id;
  srv::TTask stored;
  ASSERT_EQ(store.Add(t, stored), srv::TTaskStore::TAdd::Created);
  ASSERT_EQ(store.Add(t, stored), srv::TTaskStore::TAdd::Existing);  // nothing changed
  ASSERT_EQ(store.Start(t.Id, {}), srv::TTaskStore::TStart::Started);
  ASSERT_EQ(store.Cancel(t.Id), srv::TTaskStore::TCancel::NotQueued);  // nothing changed
  ASSERT_EQ(store.Finish(t.Id, srv::kDone, 0, "", 12), srv::TTaskStore::TEnd::Stored);
  ASSERT_EQ(store.Finish(t.Id, srv::kFailed, 1, "", 13), srv::TTaskStore::TEnd::NotRunning);  // nothing changed
  ASSERT_TRUE(store.LogRegister(R"({"id":"till-1"})"));
  const auto log = store.EventsAfter(0, 100);
  ASSERT_EQ(log.size(), 4u);
  const std::vector<srv::TTaskState> states = {srv::kQueued, srv::kRunning, srv::kDone};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].Type, "task");
    ASSERT_TRUE(log[i].Task);
    EXPECT_EQ(log[i].Task->Id, t.Id);
    EXPECT_EQ(log[i].Task->State, states[i]);
    EXPECT_EQ(log[i].Task->Document, "");  // as lists show a task
    if (i > 0) {
      EXPECT_GT(log[i].Id, log[i - 1].Id);
    }
  }
  EXPECT_EQ(log[2].Task->DocNumber, 12);
  EXPECT_EQ(log[3].Type, "register");
  EXPECT_EQ(log[3].Data, R"({"id":"till-1"})");
  EXPECT_EQ(store.EventSpan()->LastGiven, log[3].Id);
  EXPECT_TRUE(store.EventsAfter(log[1].Id, 100).size() == 2u);
  // Past retention the task and its log go together.
  now += std::chrono::hours(24 * 95);
  while (store.Prune(90, 50) > 0) {
  }
  EXPECT_FALSE(store.Get(t.Id));
  EXPECT_TRUE(store.EventsAfter(0, 100).empty());
}

// A task store of the test's own on a clock the test moves, from 100 days ago.
struct TClockedStore {
  using Clock = std::chrono::system_clock;
  Clock::time_point Now = Clock::now() - std::chrono::hours(24 * 100);
  srv::TTaskStore Store;
  explicit TClockedStore(const std::string& path) {
    Store.SetClock([this] { return Now; });
    std::string error;
    EXPECT_TRUE(Store.Open(path, error)) << error;
  }
};

// Drawer tasks of register till-1 added, run and ended in the store at the
// store's clock of the moment, with the message given; each leaves three
// rows in the change log.
std::set<std::string> EndedTasks(srv::TTaskStore& store, int first, int count, const std::string& message = "") {
  std::set<std::string> ids;
  for (int i = first; i < first + count; ++i) {
    srv::TTask t;
    t.Id = Uuid(i, 10);
    t.Register = "till-1";
    t.Kind = srv::TTaskKind::Drawer;
    t.Request = t.Id;
    srv::TTask stored;
    EXPECT_EQ(store.Add(t, stored), srv::TTaskStore::TAdd::Created);
    EXPECT_EQ(store.Start(t.Id, {}), srv::TTaskStore::TStart::Started);
    EXPECT_EQ(store.Finish(t.Id, srv::kDone, 0, message, std::nullopt), srv::TTaskStore::TEnd::Stored);
    ids.insert(t.Id);
  }
  return ids;
}

// A store whose retention has removed the tasks of long ago with their log
// rows: what it still holds are the kept tasks' rows, and their ids.
struct TPrunedStore {
  srv::TTaskStore::TEventSpan Span;
  std::set<std::string> Kept;
};

TPrunedStore PrunedStore(const std::string& path, int oldTasks, int keptTasks) {
  TClockedStore s(path);
  EndedTasks(s.Store, 0, oldTasks);
  s.Now = TClockedStore::Clock::now() - std::chrono::hours(24);
  TPrunedStore out;
  out.Kept = EndedTasks(s.Store, oldTasks, keptTasks);
  s.Now = TClockedStore::Clock::now();
  while (s.Store.Prune(90, 50) > 0) {
  }
  out.Span = s.Store.EventSpan().value_or(srv::TTaskStore::TEventSpan{-1, -1});
  return out;
}

TEST(ServerEvents, TheLogsSpanCountsOnWhenRetentionHasEmptiedIt) {
  TServerRig rig(0);
  const std::string path = rig.Path("tasks.db");
  {
    srv::TTaskStore fresh;
    std::string error;
    ASSERT_TRUE(fresh.Open(rig.Path("fresh.db"), error)) << error;
    const auto span = fresh.EventSpan();
    ASSERT_TRUE(span);
    EXPECT_EQ(span->FirstKept, 1);
    EXPECT_EQ(span->LastGiven, 0);
  }
  const TPrunedStore pruned = PrunedStore(path, 4, 0);
  EXPECT_EQ(pruned.Span.LastGiven, 12);
  EXPECT_EQ(pruned.Span.FirstKept, 13);
  // Opened again, the store still knows which ids it gave, and gives the next.
  srv::TTaskStore store;
  std::string error;
  ASSERT_TRUE(store.Open(path, error)) << error;
  EXPECT_TRUE(store.EventsAfter(0, 100).empty());
  ASSERT_TRUE(store.EventSpan());
  EXPECT_EQ(store.EventSpan()->LastGiven, 12);
  EXPECT_EQ(store.EventSpan()->FirstKept, 13);
  ASSERT_TRUE(store.LogRegister(R"({"id":"till-1"})"));
  const auto log = store.EventsAfter(0, 100);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Id, 13);
  EXPECT_EQ(store.EventSpan()->FirstKept, 13);
  EXPECT_EQ(store.EventSpan()->LastGiven, 13);
}

TEST(ServerEvents, AResumeFromBeforeWhatIsKeptIsToldOfTheGapThenGetsTheRest) {
  TServerRig rig(1, true);
  const TPrunedStore pruned = PrunedStore(rig.Path("tasks.db"), 20, 3);
  const int64_t first = pruned.Span.FirstKept, last = pruned.Span.LastGiven;
  ASSERT_EQ(first, 61);
  ASSERT_EQ(last, 69);
  ASSERT_TRUE(rig.StartServer());
  const auto upToKept = [&](const TStreamRead& s) { return !s.Events.empty() && s.Events.back().Id >= last; };
  // What the store keeps, read from just before it: the kept tasks' rows,
  // each task queued, running and done, in the store's order.
  const TStreamRead kept = ReadStream(rig, "/api/v1/events?last_event_id=" + std::to_string(first - 1), {}, upToKept);
  ASSERT_EQ(kept.Status, 200);
  ASSERT_GE(kept.Events.size(), 9u);
  std::map<std::string, std::vector<std::string>> states;
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kept.Events[i].Id, first + static_cast<int64_t>(i));
    ASSERT_EQ(kept.Events[i].Type, "task");
    states[kept.Events[i].Data["id"]].push_back(kept.Events[i].Data["state"]);
  }
  EXPECT_EQ(states.size(), pruned.Kept.size());
  for (const auto& id : pruned.Kept) EXPECT_EQ(states[id], (std::vector<std::string>{"queued", "running", "done"}));
  struct TCase {
    int64_t Resume;
    bool Gap;
  } cases[] = {
      {0, true}, {1, true}, {first - 2, true}, {first - 1, false}, {first, false}, {last - 1, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Resume);
    const std::string at = std::to_string(c.Resume);
    // By the header an EventSource sends, and by the query, in turn.
    const TStreamRead s = n++ % 2 == 0 ? ReadStream(rig, "/api/v1/events", {{"Last-Event-ID", at}}, upToKept)
                                       : ReadStream(rig, "/api/v1/events?last_event_id=" + at, {}, upToKept);
    ASSERT_EQ(s.Status, 200);
    ASSERT_FALSE(s.Events.empty());
    std::vector<TEvent> rest = s.Events;
    if (c.Gap) {
      const TEvent& gap = s.Events.front();
      EXPECT_EQ(gap.Type, "gap");
      EXPECT_EQ(gap.Id, first - 1);
      EXPECT_EQ(gap.Data,
                (json{{"last_event_id", c.Resume},
                      {"reason", "pruned"},
                      {"first_kept", first},
                      {"message", "events " + std::to_string(c.Resume + 1) + " to " + std::to_string(first - 1) +
                                      " are no longer kept: read the tasks and registers afresh"}}));
      rest.erase(rest.begin());
    }
    // Then every kept event after the resume point, none repeated: as the read of what is kept.
    const int64_t from = std::max(c.Resume, first - 1);
    std::vector<TEvent> expected;
    for (const auto& e : kept.Events)
      if (e.Id > from && e.Id <= last) expected.push_back(e);
    ASSERT_GE(rest.size(), expected.size());
    rest.resize(expected.size());
    EXPECT_EQ(rest, expected);
    for (const auto& e : s.Events) EXPECT_TRUE(e.Type != "gap" || (c.Gap && &e == &s.Events.front())) << e.Id;
  }
}

TEST(ServerEvents, AResumeFromBeyondTheNewestIsToldSoAndFollowsFromThere) {
  TServerRig rig(1, true);
  rig.ExtraConfig = "event_heartbeat_seconds = 1\n";
  ASSERT_TRUE(rig.StartServer());
  EXPECT_EQ(rig.Post(DrawerTask(1), "?wait=30").Json()["state"], "done");
  const TStreamRead log = ReadStream(rig, "/api/v1/events?last_event_id=0", {},
                                     [](const TStreamRead& s) { return AllEnded(s.Events, {DrawerTask(1)["id"]}); });
  ASSERT_FALSE(log.Events.empty());
  const int64_t seen = log.Events.back().Id;
  struct TCase {
    int64_t Resume;
    bool Gap;
  } cases[] = {{seen, false}, {seen + 1000000, true}, {999999999999999999, true}};
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Resume);
    const json task = DrawerTask(n++);
    std::thread poster([&] { EXPECT_EQ(rig.Post(task, "?wait=30").Json()["state"], "done"); });
    const TStreamRead s = ReadStream(rig, "/api/v1/events", {{"Last-Event-ID", std::to_string(c.Resume)}},
                                     [&](const TStreamRead& r) {
                                       // A stream that stays silent so long has lost the task's changes.
                                       return AllEnded(r.Events, {task["id"]}) || r.Heartbeats >= 30;
                                     });
    poster.join();
    EXPECT_TRUE(AllEnded(s.Events, {task["id"]}));
    ASSERT_EQ(s.Status, 200);
    ASSERT_FALSE(s.Events.empty());
    int64_t after = c.Resume;
    if (c.Gap) {
      const TEvent& gap = s.Events.front();
      EXPECT_EQ(gap.Type, "gap");
      const int64_t given = gap.Data["last_given"].get<int64_t>();
      EXPECT_GE(given, seen);
      EXPECT_EQ(gap.Id, given);
      EXPECT_EQ(gap.Data,
                (json{{"last_event_id", c.Resume},
                      {"reason", "unknown"},
                      {"last_given", given},
                      {"message", "event " + std::to_string(c.Resume) + " is beyond the newest this store has given (" +
                                      std::to_string(given) + "): read the tasks and registers afresh"}}));
      after = given;
    }
    // The stream goes on from there: the new task's changes, in order.
    for (size_t i = c.Gap ? 1 : 0; i < s.Events.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NE(s.Events[i].Type, "gap");
      EXPECT_GT(s.Events[i].Id, after);
      after = s.Events[i].Id;
    }
  }
}

// Retention running while a stream catches up: the client, slow to read,
// holds the stream inside its first full batch (the ended tasks carry long
// messages, more than the connection holds); the store prunes every old row
// meanwhile. What the client then reads has no hole that a gap event does
// not name: after the batch it was sent, it is told, then gets what is kept.
TEST(ServerEvents, AStreamCatchingUpIsToldOfWhatRetentionRemovedMeanwhile) {
  TServerRig rig(1);
  // The server's own retention stays out of it: the test prunes when it means to.
  rig.ExtraConfig = "retention_days = 36500\nevent_heartbeat_seconds = 1\n";
  TClockedStore clocked(rig.Path("tasks.db"));
  srv::TTaskStore& store = clocked.Store;
  constexpr int kOld = 134;  // 402 rows, two full batches and more
  EndedTasks(store, 0, kOld, std::string(200000, 'x'));
  clocked.Now = TClockedStore::Clock::now();
  const std::set<std::string> kept = EndedTasks(store, 1000, 3);
  ASSERT_TRUE(store.EventSpan());
  const int64_t lastKept = store.EventSpan()->LastGiven;
  ASSERT_EQ(lastKept, 3 * kOld + 9);
  ASSERT_TRUE(rig.StartServer());

  httplib::Client client("127.0.0.1", rig.Port());
  client.set_read_timeout(60, 0);
  // A small window of its own: what the client has not read stays with the server.
  client.set_socket_options([](int fd) {
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  });
  bool pruned = false, idle = false;
  std::string buf;
  std::vector<TEvent> events;
  client.Get("/api/v1/events?last_event_id=0", [&](const char* data, size_t len) {
    if (!pruned) {
      // The first batch is read from the store and on its way: retention runs now.
      while (store.Prune(90, 100) > 0) {
      }
      pruned = true;
    }
    buf.append(data, len);
    for (size_t end; (end = buf.find("\n\n")) != std::string::npos; buf.erase(0, end + 2)) {
      TEvent e;
      std::istringstream lines(buf.substr(0, end));
      for (std::string line; std::getline(lines, line);) {
        idle = idle || line == ": heartbeat";
        if (line.rfind("id: ", 0) == 0) e.Id = std::stoll(line.substr(4));
        if (line.rfind("event: ", 0) == 0) e.Type = line.substr(7);
        if (line.rfind("data: ", 0) == 0) e.Data = json::parse(line.substr(6), nullptr, false);
      }
      if (!e.Type.empty()) events.push_back(e);
    }
    return !idle;
  });
  ASSERT_TRUE(pruned);
  ASSERT_TRUE(store.EventSpan());
  EXPECT_EQ(store.EventSpan()->FirstKept, 3 * kOld + 1);
  // The log's ids follow one another: a step that skips is a gap, and only a
  // gap event may stand in one.
  int64_t at = 0;
  int gaps = 0;
  std::set<std::string> keptSeen;
  for (const TEvent& e : events) {
    SCOPED_TRACE(e.Id);
    if (e.Type == "gap") {
      ++gaps;
      EXPECT_EQ(e.Data["reason"], "pruned");
      EXPECT_EQ(e.Data["last_event_id"], at);
      EXPECT_EQ(e.Data["first_kept"], e.Id + 1);
    } else {
      EXPECT_EQ(e.Id, at + 1) << "events " << at + 1 << " to " << e.Id - 1 << " went missing unannounced";
      if (e.Type == "task" && kept.count(e.Data["id"])) keptSeen.insert(e.Data["id"]);
    }
    at = e.Id;
  }
  EXPECT_EQ(gaps, 1);
  EXPECT_EQ(keptSeen, kept);
  EXPECT_GE(at, lastKept);
}

TEST(ServerCors, ListedOriginsMayCallAndOthersAreRefusedAsBefore) {
  TServerRig rig(1, true);
  rig.ExtraConfig = "cors_origins = [\"http://127.0.0.1:8080\", \"https://pos.shop.example\"]\n";
  ASSERT_TRUE(rig.StartServer());
  const std::string token = TServerRig::kToken, none;
  const auto preflight = [&](const std::string& origin) {
    httplib::Client c("127.0.0.1", rig.Port());
    const auto r = c.Options("/api/v1/tasks", {{"Origin", origin},
                                               {"Access-Control-Request-Method", "POST"},
                                               {"Access-Control-Request-Headers", "authorization, content-type"}});
    return r ? TReply{r->status, r->body, r->headers} : TReply{};
  };
  struct TPreflight {
    const char* Origin;
    int Status;
  } preflights[] = {
      {"http://127.0.0.1:8080", 204},
      {"https://pos.shop.example", 204},
      {"http://127.0.0.1:8081", 403},   // another port
      {"https://127.0.0.1:8080", 403},  // another scheme
      {"http://127.0.0.1:8080/", 403},  // not the origin as a browser sends it
      {"HTTP://127.0.0.1:8080", 403},   // exactly as listed
      {"null", 403},
  };
  for (const auto& p : preflights) {
    SCOPED_TRACE(p.Origin);
    const TReply r = preflight(p.Origin);
    EXPECT_EQ(r.Status, p.Status) << r.Body;
    if (p.Status == 204) {
      EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), p.Origin);
      EXPECT_NE(r.Header("Access-Control-Allow-Methods").find("POST"), std::string::npos);
      EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
      EXPECT_FALSE(r.Header("Access-Control-Max-Age").empty());
      EXPECT_EQ(r.Header("Vary"), "Origin");
    } else {
      EXPECT_EQ(r.Json()["error"]["code"], "forbidden_origin");
      EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "");
    }
  }
  // The real requests: the token still decides for a listed origin.
  struct TCall {
    const char* Name;
    const char* Origin;
    const std::string* Token;
    int Status;
    bool Allowed;  // carries Access-Control-Allow-Origin
  } calls[] = {
      {"listed, with the token", "http://127.0.0.1:8080", &token, 201, true},
      {"listed, no token", "http://127.0.0.1:8080", &none, 401, true},
      {"not listed, with the token", "http://127.0.0.1:9999", &token, 403, false},
      {"not listed, no token", "http://evil.example", &none, 403, false},
  };
  int n = 0;
  for (const auto& c : calls) {
    SCOPED_TRACE(c.Name);
    const TReply r = rig.Call("POST", "/api/v1/tasks?wait=30", DrawerTask(100 + n++).dump(), c.Token,
                              {{"Origin", c.Origin}});
    EXPECT_EQ(r.Status, c.Status) << r.Body;
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), c.Allowed ? c.Origin : "");
    if (c.Allowed) {
      EXPECT_EQ(r.Header("Vary"), "Origin");
    }
    if (c.Status == 201) {
      EXPECT_EQ(r.Json()["state"], "done");
    }
  }
  // Only the one allowed call was stored.
  const json list = rig.Call("GET", "/api/v1/tasks").Json();
  ASSERT_EQ(list["tasks"].size(), 1u) << list.dump();
  EXPECT_EQ(list["tasks"][0]["id"], DrawerTask(100)["id"]);
  // A read from a listed origin carries the header; one with no Origin none.
  EXPECT_EQ(rig.Call("GET", "/api/v1/registers", "", nullptr, {{"Origin", "https://pos.shop.example"}})
                .Header("Access-Control-Allow-Origin"),
            "https://pos.shop.example");
  EXPECT_EQ(rig.Call("GET", "/api/v1/registers").Header("Access-Control-Allow-Origin"), "");
}

TEST(ServerCors, TheOriginsAndStreamSettingsAreChecked) {
  TServerRig rig(0);
  const std::string head = "listen = \"127.0.0.1:0\"\n[[register]]\nid = \"a\"\nPortPath = \"/dev/null\"\n";
  struct TCase {
    std::string Setting;
    std::string Expect;  // empty: accepted
  } cases[] = {
      {"cors_origins = [\"http://127.0.0.1:8080\", \"https://pos.example\", \"http://[::1]:8080\", \"http://till\"]",
       ""},
      {"cors_origins = [\"*\"]", "\"*\" is not accepted"},
      {"cors_origins = [\"null\"]", "\"null\" is not accepted"},
      {"cors_origins = [\"127.0.0.1:8080\"]", "is not an origin"},
      {"cors_origins = [\"http://127.0.0.1:8080/\"]", "is not an origin"},
      {"cors_origins = [\"http://127.0.0.1:8080/pos\"]", "is not an origin"},
      {"cors_origins = [\"ftp://127.0.0.1\"]", "is not an origin"},
      {"cors_origins = [\"http://POS.example\"]", "is not an origin"},
      {"cors_origins = [\"http://pos.example:0\"]", "is not an origin"},
      {"cors_origins = [\"http://pos.example:70000\"]", "is not an origin"},
      {"cors_origins = [\"http://\"]", "is not an origin"},
      {"cors_origins = [\"http://user@pos.example\"]", "is not an origin"},
      {"event_streams = 16", "must be at most 15 with http_threads = 32"},
      {"event_streams = 15", ""},
      {"http_threads = 8\nevent_streams = 3", ""},
      {"http_threads = 8\nevent_streams = 4", "must be at most 3"},
      {"event_heartbeat_seconds = 0", "event_heartbeat_seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setting);
    const std::string path = rig.Path("c.toml");
    std::ofstream(path) << c.Setting << "\n" << head;
    std::string error;
    const auto config = srv::LoadConfig(path, error);
    if (c.Expect.empty()) {
      EXPECT_TRUE(config) << error;
    } else {
      EXPECT_FALSE(config);
      EXPECT_NE(error.find(c.Expect), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace srvtest
