#include "srvService.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "srvDocument.h"
#include "srvHttpGate.h"
#include "srvOpenApiText.h"
#include "srvTape.h"
#include "srvWebAssets.h"

namespace srv {
namespace {

using nlohmann::json;

const std::set<std::string> kKinds = {"fiscal", "unfiscal", "program", "drawer", "display", "menu"};

// The page may load its own files and talk to this server, nothing else.
const char* kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The tail of a simulator's tape the page gets.
constexpr size_t kTapeTailBytes = 64 * 1024;

const char* ContentType(const std::string& path) {
  const auto ends = [&](const char* ext) {
    const size_t n = std::strlen(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

const TWebAsset* FindAsset(const std::string& path) {
  for (const auto& a : kWebAssets)
    if (path == a.Path) return &a;
  return nullptr;
}
const std::set<std::string> kStates = {kQueued, kRunning, kDone, kFailed, kCancelled, kExpired};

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
  res.status = status;
  res.set_content(ErrorBody(code, message), "application/json");
}

// The store takes no writes now (disk full, file gone): nothing is accepted
// that it could not record.
// False after answering 400: the body is not JSON, or holds a number JSON
// cannot hold (1e400), named by the last key read before it.
bool ParseBody(const std::string& text, httplib::Response& res, json& body) {
  std::string lastKey;
  try {
    body = json::parse(text, [&lastKey](int, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::key) lastKey = parsed.get<std::string>();
      return true;
    });
    return true;
  } catch (const json::out_of_range& e) {
    Error(res, 400, "malformed_json",
          "field \"" + lastKey.substr(0, 100) + "\" holds a number beyond the range of a JSON number: " + e.what());
  } catch (const json::exception& e) {
    Error(res, 400, "malformed_json", std::string("the body is not valid JSON: ") + e.what());
  }
  return false;
}

void StoreUnavailable(httplib::Response& res) {
  res.set_header("Retry-After", "5");
  Error(res, 503, "store_unavailable", "the task store cannot record tasks now; see /api/v1/health");
}

json OrNull(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

// A task as the API shows it; withDocument adds the host document (a single
// task's read: lists stay small).
json TaskJson(const TTask& t, bool withDocument = false) {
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
  // A marking check's verdict, read from its answer.
  const TMarkingVerdict v = MarkingVerdict(t.Answer);
  j["marking"] = v.Found ? json{{"result", v.Result}, {"message", v.Message}, {"mark_sign", v.MarkSign}} : json(nullptr);
  j["warnings"] = t.Warnings;
  j["expires_at"] = OrNull(t.ExpiresAt);
  j["unresolved"] = t.Unresolved;
  j["needs_person"] = t.NeedsPerson;
  j["created_at"] = t.CreatedAt;
  j["started_at"] = OrNull(t.StartedAt);
  j["finished_at"] = OrNull(t.FinishedAt);
  if (withDocument) {
    j["document"] = t.Kind == "drawer" ? json(nullptr) : json(t.Document);
    j["drawer"] = t.Kind == "drawer" ? json(t.Drawer) : json(nullptr);
  }
  return j;
}

// A whole decimal number in [lo, hi]; false when the text is anything else.
bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(text);
  return out >= lo && out <= hi;
}

// A client's path as one log line: control characters escaped, so a
// request cannot forge lines of the log, and long paths cut.
std::string LoggedPath(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size() && i < 512; ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (path.size() > 512) out += "...";
  return out;
}

// The packaged HTTP library listens with a backlog of 5: more clients
// connecting at one moment (a shop's tills after a network hiccup) would see
// their connection attempts dropped and retried a second later. Listening
// again on the bound socket widens the backlog; the socket is found by its
// port among this process's descriptors.
void WidenListenBacklog(int port) {
  for (int fd = 0; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_storage addr{};
    socklen_t alen = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0) continue;
    const int bound = addr.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                      : addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                                   : -1;
    if (bound == port) listen(fd, SOMAXCONN);
  }
}

// Constant-time comparison, so a wrong token's prefix cannot be timed.
bool SameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    diff |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

// Records each route as the library gets it, so that a method a known path
// does not take is answered 405 with the methods it does.
class TRouteBook {
 public:
  TRouteBook(httplib::Server& server, std::vector<TRoute>& book) : server_(server), book_(book) {}
  void Get(const std::string& pattern, httplib::Server::Handler h) {
    book_.push_back({std::regex(pattern), "GET"});
    server_.Get(pattern, std::move(h));
  }
  void Post(const std::string& pattern, httplib::Server::Handler h) {
    book_.push_back({std::regex(pattern), "POST"});
    server_.Post(pattern, std::move(h));
  }
  template <typename H>
  void set_pre_routing_handler(H h) { server_.set_pre_routing_handler(std::move(h)); }
  template <typename H>
  void set_error_handler(H h) { server_.set_error_handler(std::move(h)); }
  template <typename H>
  void set_logger(H h) { server_.set_logger(std::move(h)); }
  template <typename H>
  void set_exception_handler(H h) { server_.set_exception_handler(std::move(h)); }

 private:
  httplib::Server& server_;
  std::vector<TRoute>& book_;
};

std::string LowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The host part of a Host header ("name:port", "[v6]:port", "name"),
// lower case, without a final dot.
std::string HostName(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name[0] == '[') {
    name = name.substr(1, name.find(']') == std::string::npos ? std::string::npos : name.find(']') - 1);
  } else if (const auto colon = name.rfind(':'); colon != std::string::npos && name.find(':') == colon) {
    name = name.substr(0, colon);
  }
  name = LowerText(name);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

bool IpLiteral(const std::string& name) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, name.c_str(), &a4) == 1 || inet_pton(AF_INET6, name.c_str(), &a6) == 1;
}

}  // namespace

TService::TService(TConfig config)
    : config_(std::move(config)),
      metrics_(std::vector<std::string>(kKinds.begin(), kKinds.end())),
      http_(std::make_unique<TGatedServer>(
          TGateLimits{config_.MaxBodyBytes, 16 * 1024, config_.RequestTimeoutSeconds, config_.KeepAliveSeconds, 10,
                      config_.MaxConnections, config_.HttpThreads},
          [this](const TRequestHead& head) { return Admit(head); },
          [this](const TRequestHead& head, int status) {
            AccessLog(TTaskStore::NowText() + " " + head.RemoteAddr + " " + head.Method + " " + LoggedPath(head.Path) +
                      " " + std::to_string(status) + " - task=-");
          })) {
  std::random_device rd;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  etagPrefix_ = buf;
}

TService::~TService() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(houseMu_);
    houseStop_ = true;
  }
  houseCv_.notify_all();
  if (house_.joinable()) house_.join();
  for (auto& r : registers_) r->Stop();
  if (ownLog_ && accessLog_) std::fclose(accessLog_);
}

std::optional<TRefusal> TService::Admit(const TRequestHead& h) const {
  // A page of another site that had its own name resolve to this machine
  // (DNS rebinding) sends its own name as Host: only the names this server
  // answers to pass. An IP address names the machine itself.
  const std::string hostHeader = h.Header("Host");
  if (!hostHeader.empty() || h.Version != "HTTP/1.0") {
    const std::string name = HostName(hostHeader);
    const std::string listen = LowerText(config_.ListenHost);
    const bool wildcard = listen == "0.0.0.0" || listen == "::";
    bool known = name == listen || (wildcard && IpLiteral(name)) ||
                 (IsLoopback(config_.ListenHost) && (name == "localhost" || name == "127.0.0.1" || name == "::1"));
    for (const auto& n : config_.HostNames) known = known || name == LowerText(n);
    if (!known)
      return TRefusal{421, "unknown_host",
                      "this server does not answer to the name \"" + hostHeader.substr(0, 200) +
                          "\" (see host_names in its configuration)",
                      {}};
  }
  // A browser names the page that sends a request: only the server's own
  // page may call it, so another site cannot queue tasks through the
  // browser of someone in the shop. (A list of further allowed origins
  // belongs here.)
  if (h.HasHeader("Origin")) {
    const std::string origin = LowerText(h.Header("Origin"));
    const std::string own = LowerText(hostHeader);
    if (origin != "http://" + own && origin != "https://" + own)
      return TRefusal{403, "forbidden_origin", "requests from the page of another origin are refused", {}};
  }
  // The page and its files hold no data: the page asks for the token and
  // sends it with every API call. /metrics follows the API unless opened.
  const bool read = h.Method == "GET" || h.Method == "HEAD";
  const bool open = read && (h.Path == "/" || FindAsset(h.Path) || (h.Path == "/metrics" && config_.MetricsOpen));
  if (!config_.Tokens.empty() && !open) {
    const std::string auth = h.Header("Authorization");
    const std::string prefix = "Bearer ";
    bool ok = false;
    if (auth.size() > prefix.size() && auth.compare(0, prefix.size(), prefix) == 0) {
      const std::string given = auth.substr(prefix.size());
      for (const auto& t : config_.Tokens) ok = SameSecret(given, t) || ok;
    }
    if (!ok) return TRefusal{401, "unauthorized", "a valid bearer token is required", {{"WWW-Authenticate", "Bearer"}}};
  }
  bool get = false, post = false;
  for (const auto& r : routes_) {
    if (!std::regex_match(h.Path, r.Pattern)) continue;
    get = get || r.Method == "GET";
    post = post || r.Method == "POST";
  }
  const std::string allowed = std::string(get ? "GET, HEAD" : "") + (get && post ? ", " : "") + (post ? "POST" : "");
  const bool takes = ((h.Method == "GET" || h.Method == "HEAD") && get) || (h.Method == "POST" && post);
  if (!allowed.empty() && !takes)
    return TRefusal{405, "method_not_allowed", h.Path.substr(0, 200) + " takes " + allowed, {{"Allow", allowed}}};
  // Only JSON is taken: a form or plain text is what a page of another site
  // can send without asking the browser first.
  if (h.HasBody) {
    std::string type = LowerText(h.Header("Content-Type"));
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    if (type != "application/json")
      return TRefusal{415, "unsupported_media_type", "a request body must be application/json", {}};
  }
  return std::nullopt;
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
  if (!driver_.Load(config_.Library)) return (error = driver_.Error()), false;

  // Answers are small and go out at once: no waiting for the client's ACK.
  http_->set_tcp_nodelay(true);
  Routes();
  port_ = config_.ListenPort == 0 ? http_->bind_to_any_port(config_.ListenHost)
                                  : (http_->bind_to_port(config_.ListenHost, config_.ListenPort) ? config_.ListenPort : -1);
  if (port_ <= 0) {
    error = "cannot listen on " + config_.ListenHost + ":" + std::to_string(config_.ListenPort);
    return false;
  }
  WidenListenBacklog(port_);
  int32_t number = 1;
  for (const auto& reg : config_.Registers) {
    registers_.push_back(std::make_unique<TRegister>(number++, reg, config_.LogsFolder, driver_, store_, metrics_,
                                                     config_.ReconnectMs, config_.StatusPollMs));
    byId_[reg.Id] = registers_.back().get();
  }
  for (auto& r : registers_) r->Start();
  if (config_.RetentionDays > 0) house_ = std::thread([this] { Housekeep(); });
  return true;
}

void TService::Housekeep() {
  // A batch is one short write among the tasks' own; the pause between
  // batches lets theirs go first.
  constexpr int kBatch = 200;
  const auto pause = [this](std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> lock(houseMu_);
    return !houseCv_.wait_for(lock, ms, [this] { return houseStop_; });
  };
  if (!pause(std::chrono::seconds(1))) return;
  for (;;) {
    while (store_.Prune(config_.RetentionDays, kBatch) == kBatch)
      if (!pause(std::chrono::milliseconds(50))) return;
    if (!pause(std::chrono::minutes(10))) return;
  }
}

void TService::Serve() {
  serving_ = true;
  if (!stopAsked_) http_->listen_after_bind();
  served_ = true;
}

void TService::Stop() {
  if (!http_) return;
  // A stop asked before the listening loop has begun would be lost (the
  // loop would then serve for ever). Serve notes that it runs before it
  // looks for a stop, and Stop asks before it looks whether Serve runs, so
  // one of them always sees the other. httplib's stop acts only while its
  // loop runs and may be asked only once (a second call finds its socket
  // gone): it is asked when the loop is seen running, then the loop's end
  // is waited for.
  stopAsked_ = true;
  bool asked = false;
  while (serving_ && !served_) {
    if (!asked && http_->is_running()) {
      http_->stop();
      asked = true;
    }
    if (!served_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TService::Routes() {
  TRouteBook s(*http_, routes_);

  s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    gTrace.Start = std::chrono::steady_clock::now();
    gTrace.Started = true;
    gTrace.TaskId.clear();
    return httplib::Server::HandlerResponse::Unhandled;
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
    AccessLog(TTaskStore::NowText() + " " + req.remote_addr + " " + req.method + " " + LoggedPath(req.path) + " " +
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
           {"database_bytes", store_.SizeBytes()},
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
    TFullStatus status;
    TCallResult r;
    if (!reg->FullStatus(status, r)) {
      return Reply(res, 503, {{"error", {{"code", "register_unavailable"},
                                         {"message", "the register did not answer: " + std::to_string(r.Code) + " " +
                                                         ResultName(r.Code) + ": " + r.Message}}}});
    }
    json body = reg->Summary();
    body["status"] = status.Fields;
    body["status_read_at"] = status.ReadAt;
    body["status_stale"] = status.Stale;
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
    if (FinalState(task.State) || wait <= 0) return task;
    // Watched before it is read again: a change after the read ends the wait.
    TTaskStore::TWatch watch(store_, task.Id);
    while (true) {
      if (auto t = store_.Get(task.Id)) task = *t;
      if (FinalState(task.State) || std::chrono::steady_clock::now() >= deadline) break;
      watch.Wait(deadline);
    }
    return task;
  };

  s.Post("/api/v1/tasks", [this, waitParam, waitForEnd](const httplib::Request& req, httplib::Response& res) {
    int64_t wait = 0;
    if (!waitParam(req, res, wait)) return;
    json body;
    if (!ParseBody(req.body, res, body)) return;
    if (!body.is_object()) return Error(res, 400, "invalid_task", "the body must be a JSON object");
    static const std::set<std::string> fields = {"id", "register", "kind", "document", "drawer", "expires_in"};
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
      if (const std::string why = RootProblem(task.Document, task.Kind); !why.empty())
        return Error(res, 400, "invalid_document", why);
    }
    // The same body means the same register, kind, document and drawer (and
    // deadline, when the client gives one).
    json request{{"register", task.Register}, {"kind", task.Kind}, {"document", task.Document}, {"drawer", task.Drawer}};
    std::optional<int64_t> expiresIn;
    if (body.contains("expires_in")) {
      const auto& e = body["expires_in"];
      if (!e.is_number_integer() || e.get<int64_t>() < 1 || e.get<int64_t>() > kMaxExpiresIn)
        return Error(res, 400, "invalid_task",
                     "expires_in must be a whole number of seconds from 1 to " + std::to_string(kMaxExpiresIn));
      expiresIn = e.get<int64_t>();
      request["expires_in"] = *expiresIn;
    } else if (const auto d = config_.ExpiresIn.find(DeadlineKind(task.Kind, task.Document));
               d != config_.ExpiresIn.end()) {
      expiresIn = d->second;
    }
    const auto now = std::chrono::system_clock::now();
    task.CreatedAt = TTaskStore::TimeText(now);
    if (expiresIn) task.ExpiresAt = TTaskStore::TimeText(now + std::chrono::seconds(*expiresIn));
    task.Request = Dump(request);
    TTask stored;
    // A client that waits hears of the task only once it has started (its
    // start is synced, and this with it) or below, after a sync.
    switch (store_.Add(task, stored, wait > 0 ? TTaskStore::TSync::WithNext : TTaskStore::TSync::Now)) {
      case TTaskStore::TAdd::Error: return StoreUnavailable(res);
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
    if (stored.State == kQueued && !store_.Sync()) return StoreUnavailable(res);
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
        return Error(res, 400, "bad_parameter", "state must be one of queued, running, done, failed, cancelled, expired");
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
    if (req.has_param("before")) {
      if (!ParseInt(req.get_param_value("before"), 1, INT64_MAX / 2, v))
        return Error(res, 400, "bad_parameter", "before must be a task's seq");
      q.Before = v;
    }
    if (req.has_param("order")) {
      const std::string order = req.get_param_value("order");
      if (order != "oldest" && order != "newest")
        return Error(res, 400, "bad_parameter", "order must be oldest or newest");
      q.NewestFirst = order == "newest";
    }
    // The list changes only when a task does: a client polling with the
    // tag it got (If-None-Match) hears 304 until then. The tag is taken
    // before the list is read, so it never stands for older data, and it
    // names the query, so it never stands for another one.
    const std::string query = q.Register + "\n" + q.State + "\n" + std::to_string(q.After) + "\n" +
                              std::to_string(q.Before) + "\n" + std::to_string(q.Limit) + "\n" +
                              (q.NewestFirst ? "newest" : "oldest");
    char queryTag[20];
    std::snprintf(queryTag, sizeof queryTag, "%016zx", std::hash<std::string>()(query));
    const std::string tag =
        "W/\"" + etagPrefix_ + "-" + std::to_string(store_.Generation()) + "-" + queryTag + "\"";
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
    Reply(res, 200, {{"tasks", list},
                     {"next_after", more && !q.NewestFirst ? json(tasks.back().Seq) : json(nullptr)},
                     {"next_before", more && q.NewestFirst ? json(tasks.back().Seq) : json(nullptr)}});
  });

  s.Get(R"(/api/v1/tasks/([^/]+))", [this, waitParam, waitForEnd](const httplib::Request& req, httplib::Response& res) {
    const std::string id = NormalUuid(req.matches[1]);
    if (id.empty()) return Error(res, 404, "unknown_task", "no task with this id");
    gTrace.TaskId = id;
    int64_t wait = 0;
    if (!waitParam(req, res, wait)) return;
    auto task = store_.Get(id);
    if (!task) return Error(res, 404, "unknown_task", "no task with this id");
    Reply(res, 200, TaskJson(wait > 0 ? waitForEnd(*task, wait) : *task, true));
  });

  s.Get(R"(/api/v1/registers/([^/]+)/tape)", [this](const httplib::Request& req, httplib::Response& res) {
    TRegister* reg = FindRegister(req.matches[1]);
    if (!reg) return Error(res, 404, "unknown_register", "no register with this id");
    // Only the file the configuration names is ever read.
    if (reg->SimTape().empty()) return Error(res, 404, "no_tape", "the register has no simulator tape configured");
    const TTapeTail tail = ReadTapeTail(reg->SimTape(), kTapeTailBytes);
    Reply(res, 200, {{"register", reg->Id()}, {"exists", tail.Exists}, {"size", tail.Size},
                     {"offset", tail.Offset}, {"text", tail.Text}});
  });

  s.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
  });

  PageRoutes();

  s.Post(R"(/api/v1/tasks/([^/]+)/cancel)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = NormalUuid(req.matches[1]);
    if (id.empty()) return Error(res, 404, "unknown_task", "no task with this id");
    gTrace.TaskId = id;
    switch (store_.Cancel(id)) {
      case TTaskStore::TCancel::NotFound: return Error(res, 404, "unknown_task", "no task with this id");
      case TTaskStore::TCancel::NotQueued:
        return Error(res, 409, "not_queued", "only a task that is still queued can be cancelled");
      case TTaskStore::TCancel::Error: return StoreUnavailable(res);
      case TTaskStore::TCancel::Cancelled: break;
    }
    const auto task = store_.Get(id);
    if (!task) return Error(res, 500, "store_failed", "the task could not be read back");
    metrics_.Finished(task->Kind, kCancelled);
    Reply(res, 200, TaskJson(*task));
  });

  // A person's verdict on a task whose outcome the register's record cannot
  // show (another register on the port, an answer lost with nothing to judge
  // it by): its register's queue waits for it.
  s.Post(R"(/api/v1/tasks/([^/]+)/settle)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = NormalUuid(req.matches[1]);
    if (id.empty()) return Error(res, 404, "unknown_task", "no task with this id");
    gTrace.TaskId = id;
    json body;
    if (!ParseBody(req.body, res, body)) return;
    static const char* kShape = "the body must be {\"printed\": true} or {\"printed\": false}";
    if (!body.is_object()) return Error(res, 400, "invalid_task", std::string(kShape) + ", not a JSON " + body.type_name());
    for (const auto& [key, value] : body.items())
      if (key != "printed")
        return Error(res, 400, "invalid_task", "unknown field \"" + key.substr(0, 100) + "\": " + kShape);
    const auto printed = body.find("printed");
    if (printed == body.end()) return Error(res, 400, "invalid_task", std::string("field \"printed\" is missing: ") + kShape);
    if (!printed->is_boolean())
      return Error(res, 400, "invalid_task",
                   std::string("field \"printed\" must be true or false, not a JSON ") + printed->type_name());
    TTask stored;
    switch (store_.SettleByHand(id, printed->get<bool>(), stored)) {
      case TTaskStore::TSettle::NotFound: return Error(res, 404, "unknown_task", "no task with this id");
      case TTaskStore::TSettle::NotUnresolved:
        if (stored.State == kRunning && stored.Unresolved)
          return Error(res, 409, "not_needs_person",
                       "the task waits for its register to answer; the service then settles it by the register's "
                       "own record, which a person's word must not overrule");
        return Error(res, 409, "not_unresolved",
                     "the task is " + stored.State +
                         "; only a running task that waits for a person (needs_person) can be settled");
      case TTaskStore::TSettle::Error: return StoreUnavailable(res);
      case TTaskStore::TSettle::Settled: break;
    }
    metrics_.Finished(stored.Kind, stored.State);
    if (TRegister* reg = FindRegister(stored.Register)) reg->Wake();
    Reply(res, 200, TaskJson(stored));
  });
}

void TService::PageRoutes() {
  const auto serve = [](const TWebAsset& asset, httplib::Response& res) {
    res.set_content(asset.Body, ContentType(asset.Path));
    res.set_header("Content-Security-Policy", kPagePolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-cache");
  };
  TRouteBook s(*http_, routes_);
  s.Get("/", [serve](const httplib::Request&, httplib::Response& res) { serve(*FindAsset("/index.html"), res); });
  for (const auto& asset : kWebAssets)
    s.Get(asset.Path, [serve, &asset](const httplib::Request&, httplib::Response& res) { serve(asset, res); });
}

std::string TService::MetricsText() {
  TExposition out;
  metrics_.Write(out);
  out.Family("xelo_tasks", "gauge", "Tasks in the store by state and kind.");
  for (const auto& c : store_.CountByStateAndKind())
    out.Sample("xelo_tasks", {{"state", c.State}, {"kind", c.Kind}}, static_cast<double>(c.Count));

  out.Family("xelo_store_size_bytes", "gauge", "Size of the task store on disk (database and write-ahead log).");
  out.Sample("xelo_store_size_bytes", {}, static_cast<double>(store_.SizeBytes()));

  std::vector<std::pair<std::string, TRegister::TGauges>> regs;
  for (auto& r : registers_) regs.emplace_back(r->Id(), r->Gauges());
  using TGet = std::function<std::optional<double>(const TRegister::TGauges&)>;
  const auto family = [&](const char* name, const char* type, const char* help, const TGet& get) {
    out.Family(name, type, help);
    for (const auto& [id, g] : regs)
      if (const auto v = get(g)) out.Sample(name, {{"register", id}}, *v);
  };
  family("xelo_register_up", "gauge", "1 while the register's driver instance is started and answering, else 0.",
         [](const auto& g) { return std::optional<double>(g.Up ? 1 : 0); });
  family("xelo_register_call_failures_total", "counter", "Driver calls on the register that returned an error.",
         [](const auto& g) { return std::optional<double>(static_cast<double>(g.CallFailures)); });
  family("xelo_register_link_errors_total", "counter",
         "Driver calls that failed because the register was not reached (port, line, no answer).",
         [](const auto& g) { return std::optional<double>(static_cast<double>(g.LinkErrors)); });
  family("xelo_register_reconnects_total", "counter",
         "Attempts to start the register's driver instance again after the link was lost.",
         [](const auto& g) { return std::optional<double>(static_cast<double>(g.Reconnects)); });
  const auto maybe = [](const std::optional<int64_t>& v) {
    return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
  };
  family("xelo_register_shift_age_seconds", "gauge",
         "Age of the open shift as far as the server saw it open; absent while the shift is closed or unknown.",
         [&](const auto& g) { return maybe(g.ShiftAge); });
  family("xelo_register_ofd_unsent_documents", "gauge", "Documents the register has not sent to the OFD yet.",
         [&](const auto& g) { return maybe(g.OfdUnsent); });
  family("xelo_register_ofd_queue_age_seconds", "gauge",
         "Age of the oldest document not sent to the OFD; 0 when none waits.",
         [&](const auto& g) { return maybe(g.OfdAge); });
  family("xelo_register_paper_status", "gauge",
         "The register's paper flags: 0 ok, bit 0 out, bit 1 low, bit 2 cover open, bit 7 printer error.",
         [&](const auto& g) { return maybe(g.Paper); });
  return out.Text();
}

}  // namespace srv
