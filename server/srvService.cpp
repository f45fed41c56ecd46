#include "srvService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "srvApi.h"
#include "srvHttpGate.h"

namespace srv {
namespace {

std::vector<TTaskKind> AllKinds() {
  std::vector<TTaskKind> out;
  for (const auto& k : kTaskKinds) out.push_back(k.Value);
  return out;
}

// A literal path as a regular expression of itself.
std::string Literal(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (std::strchr(".[]{}()\\*+?^$|", c)) out += '\\';
    out += c;
  }
  return out;
}

// A client's path as one log line: control characters escaped, so a
// request cannot forge lines of the log, and long paths cut.
std::string LoggedPath(const std::string& path) {
  std::string out;
  // The cut counts bytes of the path, not of the output: an escaped byte takes four characters, so
  // the result can reach 4 * 512 + 3 = 2051.
  for (size_t i = 0; i < path.size() && i < 512; ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    // The backslash is escaped too, so a path holding the literal text \x0A stays distinct from
    // one holding a line feed: the first is logged as \x5Cx0A, the second as \x0A. Bytes from 0x80
    // up pass unchanged.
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
    const int bound = addr.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                      : addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                                   : -1;
    if (bound == port) listen(fd, SOMAXCONN);
  }
}

// Constant-time comparison, so a wrong token's prefix cannot be timed.
bool SameSecret(const std::string& a, const std::string& b) {
  // A difference in length is recorded at the start, and the loop then runs over the longer text,
  // taking missing bytes as 0. Differences are only gathered, with no early exit: "abc" against
  // "abd" leaves 0x63 ^ 0x64 = 0x07, so the texts differ.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    diff |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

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
      metrics_(AllKinds()),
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
  if (watch_.joinable()) watch_.join();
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
      return TRefusal{421,
                      "unknown_host",
                      "this server does not answer to the name \"" + hostHeader.substr(0, 200) +
                          "\" (see host_names in its configuration)",
                      {}};
  }
  // A browser names the page that sends a request: only the server's own
  // page and the origins cors_origins lists may call it, so another site
  // cannot queue tasks through the browser of someone in the shop.
  std::vector<std::pair<std::string, std::string>> cors;
  if (h.HasHeader("Origin")) {
    const std::string origin = h.Header("Origin");
    const std::string own = LowerText(hostHeader);
    const bool same = LowerText(origin) == "http://" + own || LowerText(origin) == "https://" + own;
    if (!same && !CorsListed(origin))
      return TRefusal{403, "forbidden_origin", "requests from the page of another origin are refused", {}};
    if (!same) {
      // A preflight carries no token: the browser asks whether it may send
      // the real request, which then carries it.
      if (h.Method == "OPTIONS" && h.HasHeader("Access-Control-Request-Method")) return std::nullopt;
      cors = CorsHeaders(origin, false);
    }
  }
  const auto refuse = [&cors](TRefusal r) {
    r.Headers.insert(r.Headers.end(), cors.begin(), cors.end());
    return r;
  };
  // The page and its files hold no data: the page asks for the token and
  // sends it with every API call. /metrics follows the API unless opened.
  const bool read = h.Method == "GET" || h.Method == "HEAD";
  const bool open = read && (PageFile(h.Path) || (h.Path == "/metrics" && config_.MetricsOpen));
  if (!config_.Tokens.empty() && !open) {
    const std::string auth = h.Header("Authorization");
    const std::string prefix = "Bearer ";
    bool ok = false;
    if (auth.size() > prefix.size() && auth.compare(0, prefix.size(), prefix) == 0) {
      const std::string given = auth.substr(prefix.size());
      for (const auto& t : config_.Tokens) ok = SameSecret(given, t) || ok;
    }
    if (!ok) return refuse({401, "unauthorized", "a valid bearer token is required", {{"WWW-Authenticate", "Bearer"}}});
  }
  const std::string allowed = AllowedMethods(routes_, h.Path);
  const bool get = allowed.find("GET") != std::string::npos, post = allowed.find("POST") != std::string::npos;
  const bool takes = ((h.Method == "GET" || h.Method == "HEAD") && get) || (h.Method == "POST" && post);
  if (!allowed.empty() && !takes)
    return refuse({405, "method_not_allowed", h.Path.substr(0, 200) + " takes " + allowed, {{"Allow", allowed}}});
  // Only JSON is taken: a form or plain text is what a page of another site
  // can send without asking the browser first.
  if (h.HasBody) {
    std::string type = LowerText(h.Header("Content-Type"));
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    if (type != "application/json")
      return refuse({415, "unsupported_media_type", "a request body must be application/json", {}});
  }
  return std::nullopt;
}

// Null for an unknown id, which the handlers answer with 404. The map is filled in Start before
// any request is served.
TRegister* TService::FindRegister(const std::string& id) {
  const auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

void TService::AccessLog(const std::string& line) {
  // HTTP threads finish requests at the same time; the lock keeps the parts of one line together.
  // With no log configured the call does nothing.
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
  port_ = config_.ListenPort == 0
              ? http_->bind_to_any_port(config_.ListenHost)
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
  watch_ = std::thread([this] { WatchRegisters(); });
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

bool TService::CorsListed(const std::string& origin) const {
  // Exact, as the browser sends it: the scheme, host and port all count.
  return std::find(config_.CorsOrigins.begin(), config_.CorsOrigins.end(), origin) != config_.CorsOrigins.end();
}

std::vector<std::pair<std::string, std::string>> TService::CorsHeaders(const std::string& origin,
                                                                       bool preflight) const {
  if (!CorsListed(origin)) return {};
  std::vector<std::pair<std::string, std::string>> h = {{"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}};
  if (preflight) {
    h.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, POST");
    h.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    h.emplace_back("Access-Control-Max-Age", "600");
  }
  return h;
}

std::string AllowedMethods(const std::vector<TRoute>& routes, const std::string& path) {
  bool get = false, post = false;
  for (const auto& r : routes) {
    if (!std::regex_match(path, r.Pattern)) continue;
    get = get || r.Method == "GET";
    post = post || r.Method == "POST";
  }
  return std::string(get ? "GET, HEAD" : "") + (get && post ? ", " : "") + (post ? "POST" : "");
}

std::vector<TService::TRouteRow> TService::RouteTable() {
  std::vector<TRouteRow> table = {
      {"GET", "/api/v1/health", &TService::Health},
      {"GET", "/api/v1/openapi.json", &TService::OpenApi},
      {"GET", "/api/v1/registers", &TService::ListRegisters},
      {"GET", R"(/api/v1/registers/([^/]+))", &TService::GetRegister},
      {"POST", "/api/v1/tasks", &TService::PostTask},
      {"GET", "/api/v1/tasks", &TService::ListTasks},
      {"GET", R"(/api/v1/tasks/([^/]+))", &TService::GetTask},
      {"GET", R"(/api/v1/registers/([^/]+)/tape)", &TService::RegisterTape},
      {"GET", "/metrics", &TService::Metrics},
      {"POST", R"(/api/v1/tasks/([^/]+)/cancel)", &TService::CancelTask},
      {"POST", R"(/api/v1/tasks/([^/]+)/settle)", &TService::SettleTask},
      {"GET", "/api/v1/events", &TService::Events},
  };
  for (const std::string& path : PageFiles()) table.push_back({"GET", Literal(path), &TService::ServePage});
  return table;
}

void TService::Routes() {
  Hooks();
  for (const TRouteRow& row : RouteTable()) {
    // The book the front answers 405 from is the table itself.
    routes_.push_back({std::regex(row.Path), row.Method});
    const httplib::Server::Handler handler = [this, h = row.Handler](const httplib::Request& req,
                                                                     httplib::Response& res) { (this->*h)(req, res); };
    if (std::string(row.Method) == "POST")
      http_->Post(row.Path, handler);
    else
      http_->Get(row.Path, handler);
  }
}

void TService::Hooks() {
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    TRequestTrace& trace = Trace();
    trace.Start = std::chrono::steady_clock::now();
    trace.Started = true;
    trace.TaskId.clear();
    // The front let a request with an Origin through: its own page (no CORS
    // headers needed) or a listed origin, whose answers say so.
    const std::string origin = req.get_header_value("Origin");
    const bool listed = !origin.empty() && CorsListed(origin);
    const bool preflight = req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method");
    for (const auto& [k, v] : listed ? CorsHeaders(origin, preflight) : decltype(CorsHeaders(origin, false)){})
      res.set_header(k, v);
    if (preflight && listed) {
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    switch (res.status) {
      case 404: Error(res, 404, "not_found", "no such resource"); break;
      case 413: Error(res, 413, "body_too_large", "the request body is larger than the server accepts"); break;
      case 400: Error(res, 400, "bad_request", "the request could not be read"); break;
      default: Error(res, res.status, "error", "the request failed"); break;
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  http_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    TRequestTrace& trace = Trace();
    std::string took = "-";
    if (trace.Started) {
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - trace.Start).count();
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.3fms", static_cast<double>(us) / 1000.0);
      took = buf;
    }
    // Method, path (no query, no headers: the token never reaches the log), status, time, task.
    AccessLog(TTaskStore::NowText() + " " + req.remote_addr + " " + req.method + " " + LoggedPath(req.path) + " " +
              std::to_string(res.status) + " " + took + " task=" + (trace.TaskId.empty() ? "-" : trace.TaskId));
    trace = TRequestTrace();
  });

  http_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Error(res, 500, "internal", "the server could not complete the request");
  });
}

}  // namespace srv
