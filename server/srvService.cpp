#include "srvService.h"

#include <atomic>
#include <chrono>
#include <set>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "srvDocument.h"
#include "srvOpenApiText.h"

namespace srv {
namespace {

using nlohmann::json;

const std::set<std::string> kKinds = {"fiscal", "unfiscal", "program", "drawer", "display", "menu"};
const std::set<std::string> kStates = {kQueued, kRunning, kDone, kFailed, kCancelled};

// What the access log line of the request being served needs; one request
// is served start to end on one thread.
struct TRequestTrace {
  std::chrono::steady_clock::time_point Start;
  bool Started = false;
  std::string TaskId;
};
thread_local TRequestTrace gTrace;

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void Reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json");
}

void Error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  Reply(res, status, {{"error", {{"code", code}, {"message", message}}}});
}

json OrNull(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

json TaskJson(const TTask& t) {
  json j;
  j["id"] = t.Id;
  j["seq"] = t.Seq;
  j["register"] = t.Register;
  j["kind"] = t.Kind;
  j["state"] = t.State;
  j["result_code"] = t.ResultCode ? json(*t.ResultCode) : json(nullptr);
  j["result_name"] = t.ResultCode ? json(ResultName(*t.ResultCode)) : json(nullptr);
  j["message"] = t.Message;
  j["document_number"] = t.DocNumber ? json(*t.DocNumber) : json(nullptr);
  // The host interface does not hand the fiscal sign to a host.
  j["fiscal_sign"] = nullptr;
  j["answer"] = OrNull(t.Answer);
  j["unresolved"] = t.Unresolved;
  j["created_at"] = t.CreatedAt;
  j["started_at"] = OrNull(t.StartedAt);
  j["finished_at"] = OrNull(t.FinishedAt);
  return j;
}

// A whole decimal number in [lo, hi]; false when the text is anything else.
bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(text);
  return out >= lo && out <= hi;
}

// Constant-time comparison, so a wrong token's prefix cannot be timed.
bool SameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    diff |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

}  // namespace

TService::TService(TConfig config) : config_(std::move(config)), http_(std::make_unique<httplib::Server>()) {}

TService::~TService() {
  Stop();
  for (auto& r : registers_) r->Stop();
  if (ownLog_ && accessLog_) std::fclose(accessLog_);
}

TRegister* TService::FindRegister(const std::string& id) {
  const auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

void TService::AccessLog(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMu_);
  if (!accessLog_) return;
  std::fputs(line.c_str(), accessLog_);
  std::fputc('\n', accessLog_);
  std::fflush(accessLog_);
}

bool TService::Start(std::string& error) {
  if (config_.AccessLog == "-") {
    accessLog_ = stderr;
  } else if (!config_.AccessLog.empty()) {
    accessLog_ = std::fopen(config_.AccessLog.c_str(), "a");
    if (!accessLog_) {
      error = "cannot open the access log " + config_.AccessLog;
      return false;
    }
    ownLog_ = true;
  }
  if (!store_.Open(config_.Database, error)) return false;
  if (!driver_.Load(config_.Library, error)) return false;

  http_->set_payload_max_length(config_.MaxBodyBytes);
  http_->new_task_queue = [n = config_.HttpThreads] { return new httplib::ThreadPool(n); };
  Routes();
  port_ = config_.ListenPort == 0 ? http_->bind_to_any_port(config_.ListenHost)
                                  : (http_->bind_to_port(config_.ListenHost, config_.ListenPort) ? config_.ListenPort : -1);
  if (port_ <= 0) {
    error = "cannot listen on " + config_.ListenHost + ":" + std::to_string(config_.ListenPort);
    return false;
  }
  int32_t number = 1;
  for (const auto& reg : config_.Registers) {
    registers_.push_back(std::make_unique<TRegister>(number++, reg, config_.LogsFolder, driver_, store_, config_.ReconnectMs));
    byId_[reg.Id] = registers_.back().get();
  }
  for (auto& r : registers_) r->Start();
  return true;
}

void TService::Serve() { http_->listen_after_bind(); }

void TService::Stop() {
  if (http_) http_->stop();
}

void TService::Routes() {
  auto& s = *http_;

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    gTrace.Start = std::chrono::steady_clock::now();
    gTrace.Started = true;
    gTrace.TaskId.clear();
    if (config_.Tokens.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const std::string auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    bool ok = false;
    if (auth.size() > prefix.size() && auth.compare(0, prefix.size(), prefix) == 0) {
      const std::string given = auth.substr(prefix.size());
      for (const auto& t : config_.Tokens) ok = SameSecret(given, t) || ok;
    }
    if (ok) return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("WWW-Authenticate", "Bearer");
    // The connection is not reused: an unread body must not be taken for the next request.
    res.set_header("Connection", "close");
    Error(res, 401, "unauthorized", "a valid bearer token is required");
    return httplib::Server::HandlerResponse::Handled;
  });

  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    switch (res.status) {
      case 404: Error(res, 404, "not_found", "no such resource"); break;
      case 413: Error(res, 413, "body_too_large", "the request body is larger than the server accepts"); break;
      case 400: Error(res, 400, "bad_request", "the request could not be read"); break;
      default: Error(res, res.status, "error", "the request failed"); break;
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    std::string took = "-";
    if (gTrace.Started) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - gTrace.Start).count();
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.3fms", us / 1000.0);
      took = buf;
    }
    // Method, path (no query, no headers: the token never reaches the log), status, time, task.
    AccessLog(TTaskStore::NowText() + " " + req.remote_addr + " " + req.method + " " + req.path + " " +
              std::to_string(res.status) + " " + took + " task=" + (gTrace.TaskId.empty() ? "-" : gTrace.TaskId));
    gTrace = TRequestTrace();
  });

  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Error(res, 500, "internal", "the server could not complete the request");
  });

  s.Get("/api/v1/health", [this](const httplib::Request&, httplib::Response& res) {
    int online = 0;
    for (auto& r : registers_) online += r->Summary()["online"].get<bool>() ? 1 : 0;
    const bool db = store_.Healthy();
    Reply(res, db ? 200 : 503,
          {{"status", db ? "ok" : "degraded"},
           {"database", db ? "ok" : "failing"},
           {"registers", {{"total", registers_.size()}, {"online", online}}}});
  });

  s.Get("/api/v1/openapi.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kOpenApiText, "application/json");
  });

  s.Get("/api/v1/registers", [this](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (auto& r : registers_) list.push_back(r->Summary());
    Reply(res, 200, {{"registers", list}});
  });

  s.Get(R"(/api/v1/registers/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    TRegister* reg = FindRegister(req.matches[1]);
    if (!reg) return Error(res, 404, "unknown_register", "no register with this id");
    json status;
    TCallResult r;
    json body = reg->Summary();
    if (!reg->FullStatus(status, r)) {
      return Reply(res, 503, {{"error", {{"code", "register_unavailable"},
                                         {"message", "the register did not answer: " + std::to_string(r.Code) + " " +
                                                         ResultName(r.Code) + ": " + r.Message}}}});
    }
    body["status"] = status;
    Reply(res, 200, body);
  });

  // Waits (up to the request's ?wait= seconds) for a task to end.
  auto waitParam = [this](const httplib::Request& req, httplib::Response& res, int64_t& wait) {
    wait = 0;
    if (!req.has_param("wait")) return true;
    if (!ParseInt(req.get_param_value("wait"), 0, config_.MaxWaitSeconds, wait)) {
      Error(res, 400, "bad_parameter", "wait must be a whole number of seconds from 0 to " +
                                           std::to_string(config_.MaxWaitSeconds));
      return false;
    }
    return true;
  };
  // A waiting request holds one of the HTTP threads; at most half of them
  // wait, so reads, health checks and new tasks always find a thread. A
  // request beyond that gets the task as it stands (the client polls again).
  auto waitForEnd = [this](TTask task, int64_t wait) {
    struct TSlot {
      std::atomic<int>& N;
      explicit TSlot(std::atomic<int>& n) : N(n) { ++N; }
      ~TSlot() { --N; }
    } slot(waiters_);
    if (waiters_.load() > std::max(1, config_.HttpThreads / 2)) wait = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    while (!FinalState(task.State) && std::chrono::steady_clock::now() < deadline) {
      const uint64_t seen = store_.Generation();
      if (auto t = store_.Get(task.Id)) task = *t;
      if (FinalState(task.State)) break;
      store_.WaitForChange(seen, deadline);
      if (auto t = store_.Get(task.Id)) task = *t;
    }
    return task;
  };

  s.Post("/api/v1/tasks", [this, waitParam, waitForEnd](const httplib::Request& req, httplib::Response& res) {
    int64_t wait = 0;
    if (!waitParam(req, res, wait)) return;
    json body;
    try {
      body = json::parse(req.body);
    } catch (const json::parse_error& e) {
      return Error(res, 400, "malformed_json", std::string("the body is not valid JSON: ") + e.what());
    }
    if (!body.is_object()) return Error(res, 400, "invalid_task", "the body must be a JSON object");
    static const std::set<std::string> fields = {"id", "register", "kind", "document", "drawer"};
    for (const auto& [key, value] : body.items())
      if (!fields.count(key)) return Error(res, 400, "invalid_task", "unknown field \"" + key + "\"");
    auto text = [&](const char* name, std::string& out) {
      const auto it = body.find(name);
      if (it == body.end() || !it->is_string()) return false;
      out = it->get<std::string>();
      return true;
    };
    TTask task;
    std::string id;
    if (!text("id", id) || (task.Id = NormalUuid(id)).empty())
      return Error(res, 400, "invalid_id", "id must be a UUID (8-4-4-4-12 hexadecimal digits)");
    gTrace.TaskId = task.Id;
    if (!text("register", task.Register)) return Error(res, 400, "invalid_task", "register must be a text");
    if (!text("kind", task.Kind)) return Error(res, 400, "invalid_task", "kind must be a text");
    if (!kKinds.count(task.Kind))
      return Error(res, 400, "unknown_kind",
                   "kind must be one of fiscal, unfiscal, program, drawer, display, menu");
    if (!FindRegister(task.Register)) return Error(res, 404, "unknown_register", "no register with this id");
    if (task.Kind == "drawer") {
      if (body.contains("document")) return Error(res, 400, "invalid_task", "a drawer task takes no document");
      if (body.contains("drawer")) {
        const auto& d = body["drawer"];
        if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > 255)
          return Error(res, 400, "invalid_task", "drawer must be a whole number from 0 to 255");
        task.Drawer = d.get<int>();
      }
    } else {
      if (body.contains("drawer")) return Error(res, 400, "invalid_task", "only a drawer task takes drawer");
      if (!text("document", task.Document))
        return Error(res, 400, "invalid_task", "document must be the host document as XML text");
      if (const std::string why = XmlProblem(task.Document); !why.empty())
        return Error(res, 400, "invalid_document", why);
    }
    // The same body means the same register, kind, document and drawer.
    task.Request = Dump(json{{"register", task.Register}, {"kind", task.Kind}, {"document", task.Document},
                             {"drawer", task.Drawer}});
    TTask stored;
    switch (store_.Add(task, stored)) {
      case TTaskStore::TAdd::Error: return Error(res, 500, "store_failed", "the task could not be stored");
      case TTaskStore::TAdd::Conflict:
        return Error(res, 409, "id_conflict", "a task with this id exists with another body");
      case TTaskStore::TAdd::Created:
        FindRegister(task.Register)->Wake();
        res.status = 201;
        break;
      case TTaskStore::TAdd::Existing: res.status = 200; break;
    }
    const int status = res.status;
    if (wait > 0) stored = waitForEnd(stored, wait);
    res.set_header("Location", "/api/v1/tasks/" + stored.Id);
    Reply(res, status, TaskJson(stored));
  });

  s.Get("/api/v1/tasks", [this](const httplib::Request& req, httplib::Response& res) {
    TTaskQuery q;
    int64_t v = 0;
    if (req.has_param("register")) {
      q.Register = req.get_param_value("register");
      if (!FindRegister(q.Register)) return Error(res, 404, "unknown_register", "no register with this id");
    }
    if (req.has_param("state")) {
      q.State = req.get_param_value("state");
      if (!kStates.count(q.State))
        return Error(res, 400, "bad_parameter", "state must be one of queued, running, done, failed, cancelled");
    }
    if (req.has_param("limit")) {
      if (!ParseInt(req.get_param_value("limit"), 1, 500, v))
        return Error(res, 400, "bad_parameter", "limit must be a whole number from 1 to 500");
      q.Limit = static_cast<int>(v);
    }
    if (req.has_param("after")) {
      if (!ParseInt(req.get_param_value("after"), 0, INT64_MAX / 2, v))
        return Error(res, 400, "bad_parameter", "after must be a task's seq");
      q.After = v;
    }
    json list = json::array();
    const auto tasks = store_.List(q);
    for (const auto& t : tasks) list.push_back(TaskJson(t));
    const bool more = static_cast<int>(tasks.size()) == q.Limit;
    Reply(res, 200, {{"tasks", list}, {"next_after", more ? json(tasks.back().Seq) : json(nullptr)}});
  });

  s.Get(R"(/api/v1/tasks/([^/]+))", [this, waitParam, waitForEnd](const httplib::Request& req, httplib::Response& res) {
    const std::string id = NormalUuid(req.matches[1]);
    if (id.empty()) return Error(res, 404, "unknown_task", "no task with this id");
    gTrace.TaskId = id;
    int64_t wait = 0;
    if (!waitParam(req, res, wait)) return;
    auto task = store_.Get(id);
    if (!task) return Error(res, 404, "unknown_task", "no task with this id");
    Reply(res, 200, TaskJson(wait > 0 ? waitForEnd(*task, wait) : *task));
  });

  s.Post(R"(/api/v1/tasks/([^/]+)/cancel)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = NormalUuid(req.matches[1]);
    if (id.empty()) return Error(res, 404, "unknown_task", "no task with this id");
    gTrace.TaskId = id;
    switch (store_.Cancel(id)) {
      case TTaskStore::TCancel::NotFound: return Error(res, 404, "unknown_task", "no task with this id");
      case TTaskStore::TCancel::NotQueued:
        return Error(res, 409, "not_queued", "only a task that is still queued can be cancelled");
      case TTaskStore::TCancel::Error: return Error(res, 500, "store_failed", "the task could not be changed");
      case TTaskStore::TCancel::Cancelled: break;
    }
    Reply(res, 200, TaskJson(*store_.Get(id)));
  });
}

}  // namespace srv
