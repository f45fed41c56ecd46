// The task routes: queue a task, list tasks, read one, cancel one, settle one by hand.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <set>

#include "hostkit/hkJsonDocument.h"
#include "srvApi.h"
#include "srvDocument.h"
#include "srvService.h"

namespace srv {

using nlohmann::json;

namespace {

TApiError Refused(int status, const char* code, std::string message) { return {status, code, std::move(message)}; }

// A text field of the body; false when it is missing or not a text.
bool TextField(const json& body, const char* name, std::string& out) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The kinds whose document has a JSON form.
std::optional<hostkit::TJsonKind> JsonKindOf(TTaskKind kind) {
  switch (kind) {
    case TTaskKind::Fiscal: return hostkit::TJsonKind::Fiscal;
    case TTaskKind::Unfiscal: return hostkit::TJsonKind::Unfiscal;
    case TTaskKind::Program: return hostkit::TJsonKind::Program;
    default: return std::nullopt;
  }
}

// The kind's part of a task: a drawer's number, or any other kind's document.
std::optional<TApiError> ReadKindFields(const json& body, TTaskRequest& r) {
  TTask& task = r.Task;
  if (task.Kind == TTaskKind::Drawer) {
    if (body.contains("document")) return Refused(400, "invalid_task", "a drawer task takes no document");
    if (body.contains("drawer")) {
      const auto& d = body["drawer"];
      if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > 255)
        return Refused(400, "invalid_task", "drawer must be a whole number from 0 to 255");
      task.Drawer = d.get<int>();
    }
    return std::nullopt;
  }
  if (body.contains("drawer")) return Refused(400, "invalid_task", "only a drawer task takes drawer");
  const auto doc = body.find("document");
  if (doc != body.end() && doc->is_object()) {
    // The JSON form: mapped here, so a document that does not fit is refused
    // before anything is queued and the driver only ever gets XML.
    const auto form = JsonKindOf(task.Kind);
    if (!form) return Refused(400, "invalid_task", "only fiscal, unfiscal and program tasks take a JSON document");
    auto mapped = hostkit::MapJsonDocument(*form, *doc);
    if (!mapped.Problem.empty()) return Refused(400, "invalid_document", mapped.Problem);
    task.Document = std::move(mapped.Xml);
    r.Plan = PlanOf(task.Kind, task.Document);
    return std::nullopt;
  }
  if (!TextField(body, "document", task.Document))
    return Refused(400, "invalid_task", "document must be the host document as XML text");
  if (std::string why = DocumentProblem(task.Document, task.Kind, r.Plan); !why.empty())
    return Refused(400, "invalid_document", why);
  return std::nullopt;
}

}  // namespace

TTaskParse ParseTaskRequest(const json& body, const std::function<bool(const std::string&)>& registerKnown) {
  TTaskParse out;
  const auto refuse = [&out](TApiError e) {
    out.Error = std::move(e);
    return out;
  };
  if (!body.is_object()) return refuse(Refused(400, "invalid_task", "the body must be a JSON object"));
  static const std::set<std::string> fields = {"id", "register", "kind", "document", "drawer", "expires_in"};
  for (const auto& [key, value] : body.items())
    if (!fields.count(key)) return refuse(Refused(400, "invalid_task", "unknown field \"" + key + "\""));
  TTaskRequest r;
  TTask& task = r.Task;
  std::string text;
  if (!TextField(body, "id", text) || (task.Id = NormalUuid(text)).empty())
    return refuse(Refused(400, "invalid_id", "id must be a UUID (8-4-4-4-12 hexadecimal digits)"));
  out.Id = task.Id;
  if (!TextField(body, "register", task.Register))
    return refuse(Refused(400, "invalid_task", "register must be a text"));
  if (!TextField(body, "kind", text)) return refuse(Refused(400, "invalid_task", "kind must be a text"));
  const auto kind = TaskKindNamed(text);
  if (!kind) return refuse(Refused(400, "unknown_kind", "kind must be one of " + KindNames()));
  task.Kind = *kind;
  if (!registerKnown(task.Register)) return refuse(Refused(404, "unknown_register", "no register with this id"));
  if (auto e = ReadKindFields(body, r)) return refuse(std::move(*e));
  // The same body means the same register, kind, document and drawer (and
  // deadline, when the client gives one). A JSON document counts as sent
  // (its keys sorted), not as mapped: the task keeps what the client
  // asked for, and a retry of it matches even if the mapping changes.
  const auto sent = body.find("document");
  const json document = sent != body.end() && sent->is_object() ? *sent : json(task.Document);
  json request{{"register", task.Register}, {"kind", Name(task.Kind)}, {"document", document}, {"drawer", task.Drawer}};
  if (body.contains("expires_in")) {
    const auto& e = body["expires_in"];
    if (!e.is_number_integer() || e.get<int64_t>() < 1 || e.get<int64_t>() > kMaxExpiresIn)
      return refuse(Refused(400, "invalid_task",
                            "expires_in must be a whole number of seconds from 1 to " + std::to_string(kMaxExpiresIn)));
    r.ExpiresIn = e.get<int64_t>();
    request["expires_in"] = *r.ExpiresIn;
  }
  task.Request = Dump(request);
  out.Request = std::move(r);
  return out;
}

bool TService::WaitParam(const httplib::Request& req, httplib::Response& res, int64_t& wait) {
  wait = 0;
  if (!req.has_param("wait")) return true;
  if (!ParseInt(req.get_param_value("wait"), 0, config_.MaxWaitSeconds, wait)) {
    Error(res, 400, "bad_parameter",
          "wait must be a whole number of seconds from 0 to " + std::to_string(config_.MaxWaitSeconds));
    return false;
  }
  return true;
}

TTask TService::WaitForEnd(TTask task, int64_t wait) {
  // A waiting request holds one of the HTTP threads; at most half of them
  // wait, so reads, health checks and new tasks always find a thread. A
  // request beyond that gets the task as it stands (the client polls again).
  struct TSlot {
    std::atomic<int>& N;
    explicit TSlot(std::atomic<int>& n) : N(n) { ++N; }
    ~TSlot() { --N; }
  } slot(waiters_);
  if (waiters_.load() > std::max(1, config_.HttpThreads / 2)) wait = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  if (FinalState(task.State) || wait <= 0) return task;
  // Watched before it is read again: a change after the read ends the wait.
  TTaskStore::TWatch watch(store_, task.Id);
  while (true) {
    if (auto t = store_.Get(task.Id)) task = *t;
    if (FinalState(task.State) || std::chrono::steady_clock::now() >= deadline) break;
    watch.Wait(deadline);
  }
  return task;
}

void TService::PostTask(const httplib::Request& req, httplib::Response& res) {
  int64_t wait = 0;
  if (!WaitParam(req, res, wait)) return;
  json body;
  if (const auto e = ParseJson(req.body, body)) return Error(res, *e);
  TTaskParse parse = ParseTaskRequest(body, [this](const std::string& id) { return FindRegister(id) != nullptr; });
  Trace().TaskId = parse.Id;
  if (!parse.Request) return Error(res, parse.Error);
  TTask& task = parse.Request->Task;
  std::optional<int64_t> expiresIn = parse.Request->ExpiresIn;
  if (!expiresIn)
    if (const auto d = config_.ExpiresIn.find(DeadlineKind(task.Kind, task.Document)); d != config_.ExpiresIn.end())
      expiresIn = d->second;
  const auto now = std::chrono::system_clock::now();
  task.CreatedAt = TTaskStore::TimeText(now);
  if (expiresIn) task.ExpiresAt = TTaskStore::TimeText(now + std::chrono::seconds(*expiresIn));
  TTask stored;
  // The register is asked what the task's judgement needs while the task is
  // stored (an idle one; a busy one asks when the task comes up).
  TRegister& reg = *FindRegister(task.Register);
  const int32_t fields = FieldsToAsk(parse.Request->Plan.Class);
  if (fields != 0) reg.AskAhead(task.Id, fields);
  // A client that waits hears of the task only once it has started (its
  // start is synced, and this with it) or below, after a sync.
  const TTaskStore::TAdd added = store_.Add(task, stored,
                                            wait > 0 ? TTaskStore::TSync::WithNext : TTaskStore::TSync::Now);
  if (added != TTaskStore::TAdd::Created && fields != 0) reg.DropAskAhead(task.Id);
  switch (added) {
    case TTaskStore::TAdd::Error: return StoreUnavailable(res);
    case TTaskStore::TAdd::Conflict:
      return Error(res, 409, "id_conflict", "a task with this id exists with another body");
    case TTaskStore::TAdd::Created:
      reg.Wake();
      res.status = 201;
      break;
    case TTaskStore::TAdd::Existing: res.status = 200; break;
  }
  const int status = res.status;
  if (wait > 0) stored = WaitForEnd(stored, wait);
  if (stored.State == kQueued && !store_.Sync()) return StoreUnavailable(res);
  res.set_header("Location", "/api/v1/tasks/" + stored.Id);
  Reply(res, status, TaskJson(stored));
}

namespace {

// The filters and paging of GET /api/v1/tasks, except the register's name.
std::optional<TApiError> ReadTaskQuery(const httplib::Request& req, TTaskQuery& q) {
  int64_t v = 0;
  if (req.has_param("state")) {
    q.State = TaskStateNamed(req.get_param_value("state"));
    if (!q.State) return Refused(400, "bad_parameter", "state must be one of " + StateNames());
  }
  if (req.has_param("limit")) {
    if (!ParseInt(req.get_param_value("limit"), 1, 500, v))
      return Refused(400, "bad_parameter", "limit must be a whole number from 1 to 500");
    q.Limit = static_cast<int>(v);
  }
  if (req.has_param("after")) {
    if (!ParseInt(req.get_param_value("after"), 0, INT64_MAX / 2, v))
      return Refused(400, "bad_parameter", "after must be a task's seq");
    q.After = v;
  }
  if (req.has_param("before")) {
    if (!ParseInt(req.get_param_value("before"), 1, INT64_MAX / 2, v))
      return Refused(400, "bad_parameter", "before must be a task's seq");
    q.Before = v;
  }
  if (req.has_param("order")) {
    const std::string order = req.get_param_value("order");
    if (order != "oldest" && order != "newest") return Refused(400, "bad_parameter", "order must be oldest or newest");
    q.NewestFirst = order == "newest";
  }
  return std::nullopt;
}

}  // namespace

void TService::ListTasks(const httplib::Request& req, httplib::Response& res) {
  TTaskQuery q;
  if (req.has_param("register")) {
    q.Register = req.get_param_value("register");
    if (!FindRegister(q.Register)) return Error(res, 404, "unknown_register", "no register with this id");
  }
  if (const auto e = ReadTaskQuery(req, q)) return Error(res, *e);
  // The list changes only when a task does: a client polling with the
  // tag it got (If-None-Match) hears 304 until then. The tag is taken
  // before the list is read, so it never stands for older data, and it
  // names the query, so it never stands for another one.
  const std::string query = q.Register + "\n" + (q.State ? Name(*q.State) : "") + "\n" + std::to_string(q.After) +
                            "\n" + std::to_string(q.Before) + "\n" + std::to_string(q.Limit) + "\n" +
                            (q.NewestFirst ? "newest" : "oldest");
  char queryTag[20];
  std::snprintf(queryTag, sizeof queryTag, "%016zx", std::hash<std::string>()(query));
  const std::string tag = "W/\"" + etagPrefix_ + "-" + std::to_string(store_.Generation()) + "-" + queryTag + "\"";
  res.set_header("ETag", tag);
  res.set_header("Cache-Control", "no-cache");
  if (req.get_header_value("If-None-Match") == tag) {
    res.status = 304;
    return;
  }
  json list = json::array();
  const auto tasks = store_.List(q);
  for (const auto& t : tasks) list.push_back(TaskJson(t));
  const bool more = static_cast<int>(tasks.size()) == q.Limit;
  Reply(res, 200,
        {{"tasks", list},
         {"next_after", more && !q.NewestFirst ? json(tasks.back().Seq) : json(nullptr)},
         {"next_before", more && q.NewestFirst ? json(tasks.back().Seq) : json(nullptr)}});
}

void TService::GetTask(const httplib::Request& req, httplib::Response& res) {
  const std::string id = NormalUuid(req.matches[1]);
  if (id.empty()) return Error(res, 404, "unknown_task", "no task with this id");
  Trace().TaskId = id;
  int64_t wait = 0;
  if (!WaitParam(req, res, wait)) return;
  auto task = store_.Get(id);
  if (!task) return Error(res, 404, "unknown_task", "no task with this id");
  Reply(res, 200, TaskJson(wait > 0 ? WaitForEnd(*task, wait) : *task, true));
}

void TService::CancelTask(const httplib::Request& req, httplib::Response& res) {
  const std::string id = NormalUuid(req.matches[1]);
  if (id.empty()) return Error(res, 404, "unknown_task", "no task with this id");
  Trace().TaskId = id;
  std::optional<TTask> task;
  switch (ends_.Cancel(id, task)) {
    case TTaskStore::TCancel::NotFound: return Error(res, 404, "unknown_task", "no task with this id");
    case TTaskStore::TCancel::NotQueued:
      return Error(res, 409, "not_queued", "only a task that is still queued can be cancelled");
    case TTaskStore::TCancel::Error: return StoreUnavailable(res);
    case TTaskStore::TCancel::Cancelled: break;
  }
  if (!task) return Error(res, 500, "store_failed", "the task could not be read back");
  Reply(res, 200, TaskJson(*task));
}

namespace {

// The body of a settle: {"printed": true} or {"printed": false}.
std::optional<TApiError> ReadVerdict(const std::string& text, bool& printed) {
  json body;
  if (auto e = ParseJson(text, body)) return e;
  static const char* kShape = "the body must be {\"printed\": true} or {\"printed\": false}";
  if (!body.is_object()) return Refused(400, "invalid_task", std::string(kShape) + ", not a JSON " + body.type_name());
  for (const auto& [key, value] : body.items())
    if (key != "printed")
      return Refused(400, "invalid_task", "unknown field \"" + key.substr(0, 100) + "\": " + kShape);
  const auto it = body.find("printed");
  if (it == body.end()) return Refused(400, "invalid_task", std::string("field \"printed\" is missing: ") + kShape);
  if (!it->is_boolean())
    return Refused(400, "invalid_task",
                   std::string("field \"printed\" must be true or false, not a JSON ") + it->type_name());
  printed = it->get<bool>();
  return std::nullopt;
}

}  // namespace

// A person's verdict on a task whose outcome the register's record cannot
// show (another register on the port, an answer lost with nothing to judge
// it by): its register's queue waits for it.
void TService::SettleTask(const httplib::Request& req, httplib::Response& res) {
  const std::string id = NormalUuid(req.matches[1]);
  if (id.empty()) return Error(res, 404, "unknown_task", "no task with this id");
  Trace().TaskId = id;
  bool printed = false;
  if (const auto e = ReadVerdict(req.body, printed)) return Error(res, *e);
  TTask stored;
  switch (ends_.Settle(id, printed, stored)) {
    case TTaskStore::TSettle::NotFound: return Error(res, 404, "unknown_task", "no task with this id");
    case TTaskStore::TSettle::NotUnresolved:
      if (stored.State == kRunning && stored.Unresolved)
        return Error(res, 409, "not_needs_person",
                     "the task waits for its register to answer; the service then settles it by the register's "
                     "own record, which a person's word must not overrule");
      return Error(res, 409, "not_unresolved",
                   std::string("the task is ") + Name(stored.State) +
                       "; only a running task that waits for a person (needs_person) can be settled");
    case TTaskStore::TSettle::Error: return StoreUnavailable(res);
    case TTaskStore::TSettle::Settled: break;
  }
  if (TRegister* reg = FindRegister(stored.Register)) reg->Wake();
  Reply(res, 200, TaskJson(stored));
}

}  // namespace srv
