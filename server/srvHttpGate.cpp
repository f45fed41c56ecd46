/*
 * Holds the HTTP connections on one epoll thread, reads each request there until it is whole,
 * checks its framing, and has a thread pool serve it through the HTTP library from memory. A
 * socket goes from the accept loop through Add and TakeIncoming into conns_; Readable and Parse
 * fill its TConn, Dispatch hands the request to the pool, and the pool reports the socket back in
 * returned_. Only the two hand-over lists are shared under mu_, with an eventfd to wake the gate
 * thread. Requests it refuses are answered by the gate thread itself and the connection is
 * drained. Stop ends the gate thread first, then the pool, then closes the sockets.
 */
#include "srvHttpGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace srv {
namespace {

using TClock = std::chrono::steady_clock;

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which bytes above 0x7F can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The items of a comma-separated header value, trimmed.
std::vector<std::string> Items(const std::string& value) {
  std::vector<std::string> out;
  size_t at = 0;
  // The bound includes the size, so an empty value yields one empty item and "5," yields "5" and
  // an empty item. FramingProblem relies on this to refuse such a length.
  while (at <= value.size()) {
    const size_t comma = std::min(value.find(',', at), value.size());
    out.push_back(Trim(value.substr(at, comma - at)));
    at = comma + 1;
  }
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

bool Token(const std::string& s) {
  if (s.empty()) return false;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // A blank counts as a bad character, so a header written with a space before its colon fails
    // here. strchr would also match NUL, but the first test has caught that already.
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  }
  return true;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// When the address cannot be had, ip and port keep the values the caller gave them.
void Address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if ((peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
            : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len)) != 0)
    return;
  char buf[64] = {};
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
    port = ntohs(v6->sin6_port);
  }
  ip = buf;
}

// Sends all of `data` before `deadline`; false when the client did not take it.
bool SendAll(int fd, const char* data, size_t size, TClock::time_point deadline) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the process by default.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The deadline is looked at only once a send could not go on, so a deadline of "now" still
    // gets one attempt. TakeIncoming uses that for its 503.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    // Waits at most a second at a time, then tries the send again and recomputes what is left.
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000))) < 0 && errno != EINTR) return false;
  }
  return true;
}

// A whole request, already read, served to the HTTP library from memory;
// the answer goes straight to the client.
class TMemoryStream final : public httplib::Stream {
 public:
  TMemoryStream(const std::string& request, int fd, int writeSeconds, const std::string& ip, int port,
                const std::string& localIp, int localPort)
      : in_(request),
        fd_(fd),
        writeSeconds_(writeSeconds),
        ip_(ip),
        port_(port),
        localIp_(localIp),
        localPort_(localPort) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return !failed_; }
  ssize_t read(char* ptr, size_t size) override {
    // At the end of the request this gives 0, which the library takes as the end of the stream.
    const size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    // The time limit starts afresh with each write, so it bounds a single write and not the whole
    // answer. After one failure later writes fail at once, and Dispatch closes the connection.
    if (!SendAll(fd_, ptr, size, TClock::now() + std::chrono::seconds(writeSeconds_))) {
      failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = ip_;
    port = port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = localIp_;
    port = localPort_;
  }
  socket_t socket() const override { return fd_; }
  bool Failed() const { return failed_; }

 private:
  // A reference, not a copy: the request must outlive the stream. In Dispatch the pool's closure
  // owns the string and the stream lives inside its call.
  const std::string& in_;
  size_t pos_ = 0;
  int fd_;
  int writeSeconds_;
  std::string ip_;
  int port_;
  std::string localIp_;
  int localPort_;
  bool failed_ = false;
};

}  // namespace

std::string TRequestHead::Header(const std::string& name) const {
  for (const auto& [k, v] : Headers)
    if (Lower(k) == Lower(name)) return v;
  return std::string();
}

bool TRequestHead::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : Headers)
    if (Lower(k) == Lower(name)) return true;
  return false;
}

std::string ErrorBody(const std::string& code, const std::string& message) {
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw while the error
  // is being reported.
  return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The connection holder: accepted sockets arrive from the library's accept
// loop, are read here without blocking, and go to the pool as whole requests.
class TGatedServer::TGate {
 public:
  TGate(TGatedServer& server, TGateLimits limits, TAdmit admit, TRefused refused)
      : server_(server), limits_(limits), admit_(std::move(admit)), refused_(std::move(refused)) {}

  ~TGate() { Stop(); }

  void Start() {
    std::lock_guard<std::mutex> lock(startMu_);
    // Add calls this for every socket, but only the first call does the work. started_ stays set
    // after Stop, so a stopped gate is not started again.
    if (started_) return;
    started_ = true;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    pool_ = std::make_unique<httplib::ThreadPool>(static_cast<size_t>(limits_.Threads));
    thread_ = std::thread([this] { Loop(); });
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(startMu_);
    // Reached from the task queue's shutdown and from both destructors; later calls return here.
    if (!started_ || stopped_) return;
    stopped_ = true;
    stopping_ = true;
    Wake();
    // The order matters. With the gate thread gone nothing more is enqueued and conns_ may be
    // touched from here; once the pool has finished, no request is using a socket that is closed
    // below. The eventfd goes last because pool jobs still write to it through Wake.
    thread_.join();
    pool_->shutdown();
    for (auto& [fd, c] : conns_) ::close(fd);
    conns_.clear();
    {
      std::lock_guard<std::mutex> l(mu_);
      for (int fd : incoming_) ::close(fd);
      incoming_.clear();
      returned_.clear();  // their sockets are among conns_, closed above
    }
    ::close(wake_);
    ::close(epoll_);
  }

  // From the accept loop.
  void Add(int fd) {
    Start();
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Stop sets stopping_ before it sweeps incoming_ under mu_, so a socket is either pushed in
      // time to be swept there or refused and closed here. Setting fd to -1 marks it as handed
      // over.
      if (!stopping_) {
        incoming_.push_back(fd);
        fd = -1;
      }
    }
    if (fd >= 0) ::close(fd);
    Wake();
  }

 private:
  // A request moves its connection from Idle through Head and Body to Busy, and back to Idle when
  // the pool returns it for keeping. Refuse leads to Draining, which ends in a close. While Busy
  // the socket belongs to the pool and is out of epoll.
  enum class TState { Idle, Head, Body, Busy, Draining };

  // One connection, kept across its requests. The gate thread alone touches it; the pool gets
  // copies of what it needs.
  struct TConn {
    int Fd = -1;
    std::string Ip, LocalIp;
    int Port = 0, LocalPort = 0;
    TState State = TState::Idle;
    TClock::time_point Since;  // idle since, request begun, or draining since
    std::string In;            // read and not yet taken
    // The request under way, once its head is read:
    TRequestHead Head;
    std::string HeadText;  // request line and headers as passed on, without framing
    bool Chunked = false;
    uint64_t Length = 0;
    std::string Body;
    // Also set when no interim answer is wanted, so false means that one is still owed.
    bool ContinueSent = false;
    // The place in a chunked body, kept between reads because a chunk may arrive in pieces.
    enum class TChunk { Size, Data, DataEnd, Trailer } Chunk = TChunk::Size;
    uint64_t ChunkLeft = 0;
    size_t TrailerBytes = 0;
  };

  void Wake() {
    // An eventfd adds up what is written, so several wakes before the gate thread reads become one
    // event. The lists carry the actual work.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }

  void Watch(TConn& c) {
    epoll_event ev{};
    // Level-triggered: bytes left in the socket raise the event again. Readable depends on this
    // when it stops before the socket is empty.
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c.Fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, c.Fd, &ev);
  }

  void Close(int fd) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    // This destroys the TConn, so a reference to it must not be used after Close.
    conns_.erase(fd);
  }

  void Loop() {
    epoll_event events[64];
    auto lastScan = TClock::now();
    while (!stopping_) {
      // The 100 ms timeout lets timeouts be checked when there is no traffic.
      const int n = epoll_wait(epoll_, events, 64, 100);
      for (int i = 0; i < n && !stopping_; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) {
          uint64_t v;
          [[maybe_unused]] const ssize_t r = ::read(wake_, &v, sizeof v);
          TakeIncoming();
          continue;
        }
        // Looked up anew for each event, since an earlier event of the same batch may have closed
        // the connection, for example through Evict.
        const auto it = conns_.find(fd);
        if (it != conns_.end() && it->second->State != TState::Busy) Readable(*it->second);
      }
      if (TClock::now() - lastScan >= std::chrono::milliseconds(100)) {
        lastScan = TClock::now();
        Expire();
      }
    }
  }

  void TakeIncoming() {
    std::vector<int> incoming;
    std::vector<std::pair<int, bool>> returned;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The lists are swapped out so that the lock is held only briefly; sockets are then handled
      // without blocking the accept loop or the pool.
      incoming.swap(incoming_);
      returned.swap(returned_);
    }
    // Returned connections come before new ones: those closed here make room under MaxConnections,
    // and those kept become Idle and can be evicted.
    for (const auto& [fd, keep] : returned) {
      const auto it = conns_.find(fd);
      if (it == conns_.end()) continue;
      // Dispatch has already taken the socket out of epoll, so closing and erasing are enough.
      if (!keep) {
        ::close(fd);
        conns_.erase(it);
        continue;
      }
      TConn& c = *it->second;
      c.State = TState::Idle;
      c.Since = TClock::now();
      Watch(c);
      // A pipelined request may be read already.
      if (!c.In.empty()) Parse(c);
    }
    for (int fd : incoming) {
      if (static_cast<int>(conns_.size()) >= limits_.MaxConnections && !Evict()) {
        // Every connection is in the middle of a request: this one waits for none.
        SetNonBlocking(fd);
        const std::string answer = Answer(503, "busy", "the server holds too many connections; try again", {});
        // A deadline of "now" allows one attempt without waiting, so a full server does not stall
        // the gate thread.
        SendAll(fd, answer.data(), answer.size(), TClock::now());
        ::close(fd);
        continue;
      }
      auto c = std::make_unique<TConn>();
      c->Fd = fd;
      SetNonBlocking(fd);
      const int on = 1;
      // Sends small answers at once and does not hold them back to be joined with later data.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      Address(fd, true, c->Ip, c->Port);
      Address(fd, false, c->LocalIp, c->LocalPort);
      c->Since = TClock::now();
      Watch(*c);
      conns_[fd] = std::move(c);
    }
  }

  // Closes the connection that has waited longest with no request under
  // way (one being closed first); false when every one is mid-request.
  bool Evict() {
    TConn* pick = nullptr;
    for (auto& [fd, c] : conns_) {
      if (c->State != TState::Idle && c->State != TState::Draining) continue;
      // A Draining connection beats an Idle one whatever their ages; within one state the older
      // wins. Idle for 50 s against Draining for 1 s picks the Draining one.
      const bool better = !pick || (c->State == TState::Draining && pick->State != TState::Draining) ||
                          (c->State == pick->State && c->Since < pick->Since);
      if (better) pick = c.get();
    }
    if (!pick) return false;
    Close(pick->Fd);
    return true;
  }

  void Expire() {
    const auto now = TClock::now();
    // The sockets are collected first because Close erases from conns_, which would invalidate the
    // iterator of the loop.
    std::vector<int> idle, late, drained;
    for (auto& [fd, c] : conns_) {
      if (c->State == TState::Idle && now - c->Since > std::chrono::seconds(limits_.IdleSeconds)) idle.push_back(fd);
      // Since is set when a request begins and is not renewed on the move to Body, so
      // RequestSeconds covers head and body together.
      if ((c->State == TState::Head || c->State == TState::Body) &&
          now - c->Since > std::chrono::seconds(limits_.RequestSeconds))
        late.push_back(fd);
      if (c->State == TState::Draining && now - c->Since > std::chrono::seconds(2)) drained.push_back(fd);
    }
    for (int fd : idle) Close(fd);
    for (int fd : drained) Close(fd);
    for (int fd : late) {
      TConn& c = *conns_[fd];
      if (c.State == TState::Body) {
        Refuse(c, {408,
                   "request_timeout",
                   "the request was not received within " + std::to_string(limits_.RequestSeconds) + " s",
                   {}});
      } else {
        // No head to answer or log against.
        Close(fd);
      }
    }
  }

  void Readable(TConn& c) {
    char buf[64 * 1024];
    bool eof = false;
    // At most 16 reads of 64 KiB, 1 MiB in all, so one fast sender cannot keep the other
    // connections waiting.
    for (int rounds = 0; rounds < 16; ++rounds) {
      const ssize_t n = ::recv(c.Fd, buf, sizeof buf, 0);
      if (n > 0) {
        if (c.State == TState::Draining) continue;  // what a refused client still sends is dropped
        c.In.append(buf, static_cast<size_t>(n));
        if (c.State == TState::Idle) {
          c.State = TState::Head;
          c.Since = TClock::now();
        }
        // Enough is held to decide; the rest waits in the socket.
        if (c.In.size() > limits_.MaxHeadBytes + sizeof buf) break;
        continue;
      }
      if (n == 0)
        eof = true;
      else if (errno == EINTR)
        continue;
      else if (errno != EAGAIN && errno != EWOULDBLOCK)
        eof = true;
      break;
    }
    const int fd = c.Fd;
    if (c.State != TState::Draining && !c.In.empty()) Parse(c);
    const auto it = conns_.find(fd);
    // A client may close its sending side after a whole request: that one is Busy by now and is
    // still answered. An unfinished request can no longer be completed, so its connection is
    // closed.
    if (eof && it != conns_.end() && it->second->State != TState::Busy) Close(fd);
  }

  std::string Answer(int status, const std::string& code, const std::string& message,
                     const std::vector<std::pair<std::string, std::string>>& headers) const {
    const std::string body = ErrorBody(code, message);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
    return out;
  }

  // Answers the request itself and closes the connection: what the client
  // still sends is read and dropped for a moment, so the answer is not lost
  // to a reset.
  void Refuse(TConn& c, const TRefusal& r) {
    // Built before anything is cleared, because r and the connection's data are both needed for
    // the answer and the log.
    const std::string answer = Answer(r.Status, r.Code, r.Message, r.Headers);
    if (refused_) {
      // A head too broken to read is logged as "-".
      TRequestHead logged = c.Head;
      if (logged.Method.empty()) logged.Method = logged.Path = "-";
      if (logged.RemoteAddr.empty()) logged.RemoteAddr = c.Ip;
      refused_(logged, r.Status);
    }
    // Runs on the gate thread, so a client that does not take its answer may hold up the others
    // for only about 200 ms.
    SendAll(c.Fd, answer.data(), answer.size(), TClock::now() + std::chrono::milliseconds(200));
    ::shutdown(c.Fd, SHUT_WR);
    // From here on Readable drops the input and Expire closes the connection after 2 s, unless the
    // client closes first.
    c.State = TState::Draining;
    c.Since = TClock::now();
    c.In.clear();
    c.In.shrink_to_fit();
    c.Body.clear();
    c.Body.shrink_to_fit();
  }

  void Refuse(TConn& c, int status, const std::string& code, const std::string& message) {
    Refuse(c, TRefusal{status, code, message, {}});
  }

  // Takes the head off the input once it is whole (empty lines before a
  // request are allowed); false while it is not, or when it was answered
  // for its size.
  bool TakeHead(TConn& c, std::string& head) {
    size_t start = 0;
    while (start < c.In.size() && (c.In[start] == '\r' || c.In[start] == '\n')) ++start;
    const size_t end = c.In.find("\r\n\r\n", start);
    // While the head is incomplete this is what has come so far, so an oversized head is refused
    // without waiting for its end.
    const size_t size = (end == std::string::npos ? c.In.size() : end) - start;
    if (size > limits_.MaxHeadBytes)
      Refuse(c, 431, "headers_too_large",
             "the request head is larger than " + std::to_string(limits_.MaxHeadBytes) + " bytes");
    // Tests the computed size again because Refuse has emptied c.In by now.
    if (end == std::string::npos || size > limits_.MaxHeadBytes) return false;
    head = c.In.substr(start, end - start);
    // Also removes the blank line's four bytes. What stays is the body or the next request.
    c.In.erase(0, end + 4);
    return true;
  }

  static std::vector<std::string> HeadLines(const std::string& head) {
    std::vector<std::string> lines;
    // Yields at least one line even for an empty head, so lines[0] exists for the callers.
    for (size_t at = 0; at <= head.size();) {
      const size_t eol = std::min(head.find("\r\n", at), head.size());
      lines.push_back(head.substr(at, eol - at));
      at = eol + 2;
    }
    return lines;
  }

  // The request line into h; empty when it is sound, otherwise why not.
  static std::string RequestLineProblem(const std::vector<std::string>& lines, TRequestHead& h) {
    // The lines were split at CRLF, so a CR or LF still inside one stands alone. The explicit
    // length 3 keeps the NUL in the set; a plain literal would end before it.
    for (const auto& l : lines)
      if (l.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return "a bare CR, LF or NUL in the request head";
    const std::string& rl = lines[0];
    const size_t s1 = rl.find(' ');
    const size_t s2 = s1 == std::string::npos ? s1 : rl.find(' ', s1 + 1);
    // Exactly two spaces are allowed. In "GET /a HTTP/1.1" s1 is 3 and s2 is 6, which gives "GET",
    // "/a" and "HTTP/1.1".
    if (s2 == std::string::npos || rl.find(' ', s2 + 1) != std::string::npos)
      return "the request line is not METHOD TARGET VERSION";
    h.Method = rl.substr(0, s1);
    h.Target = rl.substr(s1 + 1, s2 - s1 - 1);
    h.Version = rl.substr(s2 + 1);
    if (!Token(h.Method)) return "the method is not a token";
    if (h.Version != "HTTP/1.1" && h.Version != "HTTP/1.0") return "only HTTP/1.0 and HTTP/1.1 are spoken";
    if (h.Target.empty() || h.Target[0] != '/') return "the target must be a path starting with '/'";
    for (const char ch : h.Target)
      if (const auto c = static_cast<unsigned char>(ch); c <= 0x20 || c >= 0x7F)
        return "the target holds a character that must be percent-encoded";
    return std::string();
  }

  // The header lines into h; empty when they are sound, otherwise why not.
  static std::string HeaderProblem(const std::vector<std::string>& lines, TRequestHead& h) {
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (!l.empty() && (l[0] == ' ' || l[0] == '\t')) return "folded header lines are not accepted";
      const size_t colon = l.find(':');
      if (colon == std::string::npos || !Token(l.substr(0, colon))) return "a header line is not NAME: VALUE";
      h.Headers.emplace_back(l.substr(0, colon), Trim(l.substr(colon + 1)));
    }
    return std::string();
  }

  // Framing: exactly one way to tell where the body ends. Fills the head
  // the library gets and the body's length; empty when sound, otherwise why not.
  static std::string FramingProblem(TConn& c, const std::string& requestLine, TRequestHead& h, bool& tooLong) {
    std::vector<std::string> lengths, codings;
    int hosts = 0;
    // HeadText leaves out both framing headers; Dispatch adds a single Content-Length that matches
    // the decoded body.
    c.HeadText = requestLine + "\r\n";
    for (const auto& [k, v] : h.Headers) {
      const std::string name = Lower(k);
      if (name == "content-length") {
        for (const auto& item : Items(v)) lengths.push_back(item);
        continue;
      }
      if (name == "transfer-encoding") {
        for (const auto& item : Items(v)) codings.push_back(Lower(item));
        continue;
      }
      // Expect is answered here; ranges are not served (the answers are small JSON).
      if (name == "expect" || name == "range") continue;
      if (name == "host") ++hosts;
      c.HeadText += k + ": " + v + "\r\n";
    }
    if (h.Version == "HTTP/1.1" && hosts != 1) return "an HTTP/1.1 request carries exactly one Host header";
    if (!codings.empty()) {
      if (codings.size() != 1 || codings[0] != "chunked") return "Transfer-Encoding must be chunked alone";
      if (h.Version != "HTTP/1.1") return "Transfer-Encoding needs HTTP/1.1";
      // Two readers could otherwise place the end of the body differently and take the rest for
      // another request.
      if (!lengths.empty()) return "Content-Length and Transfer-Encoding together";
      c.Chunked = true;
    }
    tooLong = false;
    if (!lengths.empty()) {
      for (const auto& l : lengths) {
        if (l.empty() || l.find_first_not_of("0123456789") != std::string::npos)
          return "Content-Length must be a plain decimal number";
        // Compared as text: "5, 5" passes as one length, while "5, 05" is refused.
        if (l != lengths[0]) return "two different Content-Length values";
      }
      // Leading zeros go first: "0005" becomes "5" and "000" becomes empty, which counts as 0.
      const std::string digits = lengths[0].substr(std::min(lengths[0].find_first_not_of('0'), lengths[0].size()));
      // Eighteen digits fit in 64 bits, so stoull cannot overflow. A longer number is marked too
      // long, and AdmitHead answers it with 413.
      if (digits.size() > 18)
        tooLong = true;
      else
        c.Length = digits.empty() ? 0 : std::stoull(digits);
      h.ContentLength = tooLong ? UINT64_MAX : c.Length;
    }
    h.HasBody = c.Chunked || tooLong || c.Length > 0;
    return std::string();
  }

  // What the service and the limits say of a sound head; false when the
  // connection was answered.
  bool AdmitHead(TConn& c, const TRequestHead& h, bool tooLong) {
    // The service decides first, before the size checks and before any 100 Continue, so a client
    // turned away here need not send its body.
    if (admit_)
      if (const auto r = admit_(h)) {
        Refuse(c, *r);
        return false;
      }
    // A chunked request has Length 0 and passes; ReadChunks applies the same limit as its chunks
    // arrive.
    if (tooLong || c.Length > limits_.MaxBodyBytes) {
      Refuse(c, 413, "body_too_large",
             "the request body is larger than the server accepts (" + std::to_string(limits_.MaxBodyBytes) + " bytes)");
      return false;
    }
    const std::string expect = Lower(h.Header("Expect"));
    if (!expect.empty() && expect != "100-continue") {
      Refuse(c, 417, "expectation_failed", "only Expect: 100-continue is understood");
      return false;
    }
    // Nothing is owed when the client did not ask or when there is no body to wait for.
    c.ContinueSent = expect.empty() || !h.HasBody;
    c.State = TState::Body;
    return true;
  }

  // Reads the head once it is whole; false when the connection was answered.
  bool ReadHead(TConn& c) {
    std::string head;
    if (!TakeHead(c, head)) return false;
    TRequestHead h;
    h.RemoteAddr = c.Ip;
    const std::vector<std::string> lines = HeadLines(head);
    const auto bad = [&](const std::string& why) {
      Refuse(c, 400, "bad_request", why);
      return false;
    };
    if (const std::string why = RequestLineProblem(lines, h); !why.empty()) return bad(why);
    if (h.Target.size() > 8192) {
      // Stored before refusing so that the log gets the request's method and target; Refuse logs
      // from c.Head.
      c.Head = h;
      Refuse(c, 414, "uri_too_long", "the request target is longer than 8192 bytes");
      return false;
    }
    h.Path = h.Target.substr(0, h.Target.find('?'));
    if (const std::string why = HeaderProblem(lines, h); !why.empty()) return bad(why);
    // Set before the framing check for the sake of the log, and again after it, when ContentLength
    // and HasBody are filled in.
    c.Head = h;
    bool tooLong = false;
    if (const std::string why = FramingProblem(c, lines[0], h, tooLong); !why.empty()) return bad(why);
    c.Head = h;
    return AdmitHead(c, h, tooLong);
  }

  // Decodes what has come of a chunked body; 1 whole, 0 more to come, -1 answered.
  int ReadChunks(TConn& c) {
    // pos counts the input used in this call. For a body of "5", "hello", "0" and an empty line,
    // each ended by CRLF, Chunk goes Size, Data, DataEnd, Size, Trailer, and the empty line gives
    // 1.
    size_t pos = 0;
    int result = 0;
    while (result == 0) {
      if (c.Chunk == TConn::TChunk::Size || c.Chunk == TConn::TChunk::Trailer) {
        const size_t eol = c.In.find("\r\n", pos);
        if (eol == std::string::npos) {
          // Limits a line whose end has not come, so input without a CRLF cannot pile up.
          if (c.In.size() - pos > 4096) {
            Refuse(c, 400, "bad_request", "a chunk's size line or a trailer is too long");
            return -1;
          }
          break;
        }
        const std::string line = c.In.substr(pos, eol - pos);
        pos = eol + 2;
        if (c.Chunk == TConn::TChunk::Trailer) {
          c.TrailerBytes += line.size() + 2;
          if (c.TrailerBytes > limits_.MaxHeadBytes) {
            Refuse(c, 431, "headers_too_large", "the trailers are too large");
            return -1;
          }
          // The empty line ends the trailers and with them the body. Trailer fields are counted
          // but not passed on.
          if (line.empty()) result = 1;
          continue;
        }
        const std::string size = line.substr(0, line.find(';'));
        // Anything after a semicolon is a chunk extension and is ignored. Fifteen hexadecimal
        // digits are 60 bits, so neither stoull nor the sum with the body's size below overflows.
        if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          Refuse(c, 400, "bad_request", "a chunk size is not a hexadecimal number");
          return -1;
        }
        c.ChunkLeft = std::stoull(size, nullptr, 16);
        if (c.ChunkLeft == 0) {
          c.Chunk = TConn::TChunk::Trailer;
        } else if (c.Body.size() + c.ChunkLeft > limits_.MaxBodyBytes) {
          Refuse(c, 413, "body_too_large",
                 "the request body is larger than the server accepts (" + std::to_string(limits_.MaxBodyBytes) +
                     " bytes)");
          return -1;
        } else {
          c.Chunk = TConn::TChunk::Data;
        }
      } else if (c.Chunk == TConn::TChunk::Data) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(c.ChunkLeft, c.In.size() - pos));
        if (take == 0) break;
        c.Body.append(c.In, pos, take);
        pos += take;
        c.ChunkLeft -= take;
        if (c.ChunkLeft == 0) c.Chunk = TConn::TChunk::DataEnd;
      } else {
        // Waits for both bytes, since the CRLF after the data may be split between two reads.
        if (c.In.size() - pos < 2) break;
        if (c.In.compare(pos, 2, "\r\n") != 0) {
          Refuse(c, 400, "bad_request", "a chunk is longer than its size");
          return -1;
        }
        pos += 2;
        c.Chunk = TConn::TChunk::Size;
      }
    }
    // Drops what was decoded, also when more is to come. Bytes after a whole body stay for the
    // next request.
    c.In.erase(0, pos);
    return result;
  }

  void Parse(TConn& c) {
    if (c.State == TState::Idle || c.State == TState::Head) {
      if (c.State == TState::Idle) {
        c.State = TState::Head;
        c.Since = TClock::now();
      }
      // Either more input is needed or the request was refused; Refuse has then set the state.
      if (!ReadHead(c)) return;
    }
    if (c.State != TState::Body) return;
    bool whole = false;
    if (c.Chunked) {
      const int r = ReadChunks(c);
      if (r < 0) return;
      whole = r == 1;
    } else if (c.In.size() >= c.Length) {
      // Exactly Length bytes are taken; what follows them is a pipelined request and waits in In
      // until this one has been served.
      c.Body = c.In.substr(0, c.Length);
      c.In.erase(0, c.Length);
      whole = true;
    }
    if (!whole) {
      // Sent only when the body is not here yet: a client that did not wait for it needs no
      // interim answer.
      if (!c.ContinueSent) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        SendAll(c.Fd, kContinue, sizeof kContinue - 1, TClock::now() + std::chrono::milliseconds(200));
        c.ContinueSent = true;
      }
      return;
    }
    Dispatch(c);
  }

  void Dispatch(TConn& c) {
    // The library gets a plain request with the body already decoded, so it sees neither chunks
    // nor the client's own framing headers.
    std::string request = c.HeadText + "Content-Length: " + std::to_string(c.Body.size()) + "\r\n\r\n" + c.Body;
    c.Body.clear();
    c.Body.shrink_to_fit();
    // The fields of this request are reset for the next one on the connection. In is left alone
    // because it may hold the start of that request.
    c.Head = TRequestHead();
    c.HeadText.clear();
    c.Chunked = false;
    c.Length = 0;
    c.Chunk = TConn::TChunk::Size;
    c.TrailerBytes = 0;
    c.State = TState::Busy;
    // Out of epoll while the pool answers; otherwise further input would wake the gate thread
    // again and again for a Busy connection.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.Fd, nullptr);
    const int fd = c.Fd;
    // Copied because the pool must not reach into the TConn, which belongs to the gate thread.
    const std::string ip = c.Ip, localIp = c.LocalIp;
    const int port = c.Port, localPort = c.LocalPort;
    pool_->enqueue([this, fd, ip, port, localIp, localPort, request = std::move(request)] {
      TMemoryStream stream(request, fd, limits_.WriteSeconds, ip, port, localIp, localPort);
      bool closed = false;
      const bool ok = server_.Serve(stream, stopping_.load(), closed);
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Kept only when the library served it, did not ask to close, every write went out and the
        // gate is not stopping. The pool does not close the socket itself; the gate thread or Stop
        // does.
        returned_.emplace_back(fd, ok && !closed && !stream.Failed() && !stopping_);
      }
      Wake();
    });
  }

  TGatedServer& server_;
  const TGateLimits limits_;
  const TAdmit admit_;
  const TRefused refused_;

  std::mutex startMu_;
  bool started_ = false, stopped_ = false;
  // Atomic because Stop sets it while the gate thread, the pool and the accept loop read it.
  std::atomic<bool> stopping_{false};
  int epoll_ = -1, wake_ = -1;
  std::thread thread_;
  std::unique_ptr<httplib::ThreadPool> pool_;
  std::map<int, std::unique_ptr<TConn>> conns_;  // the gate thread's own

  std::mutex mu_;  // guards the hand-overs below
  std::vector<int> incoming_;
  std::vector<std::pair<int, bool>> returned_;  // served: keep the connection or close it
};

namespace {

// The library's accept loop hands each socket to its task queue; this one
// passes it straight to the gate, which never blocks.
class TGateQueue final : public httplib::TaskQueue {
 public:
  explicit TGateQueue(std::shared_ptr<TGatedServer::TGate> gate) : gate_(std::move(gate)) {}
  // Runs the job on the accept thread itself. It ends in process_and_close_socket, which only
  // hands the socket over.
  void enqueue(std::function<void()> fn) override { fn(); }
  // The accept loop has ended: so does every connection.
  void shutdown() override { gate_->Stop(); }

 private:
  std::shared_ptr<TGatedServer::TGate> gate_;
};

}  // namespace

TGatedServer::TGatedServer(TGateLimits limits, TAdmit admit, TRefused refused)
    : gate_(std::make_shared<TGate>(*this, limits, std::move(admit), std::move(refused))) {
  // The same limit as the gate's, so the library does not turn down a body the gate has let
  // through.
  set_payload_max_length(limits.MaxBodyBytes);
  // The library owns and deletes the queue it gets. The shared pointer keeps the gate alive for as
  // long as a queue refers to it.
  new_task_queue = [gate = gate_] { return new TGateQueue(gate); };
}

// Must come before the members and the base go away, because pool jobs call Serve on this object.
TGatedServer::~TGatedServer() { gate_->Stop(); }

bool TGatedServer::Serve(httplib::Stream& stream, bool closeConnection, bool& connectionClosed) {
  return process_request(stream, closeConnection, connectionClosed, nullptr);
}

bool TGatedServer::process_and_close_socket(socket_t sock) {
  // The gate owns the socket from here on. Unlike the library's own version, this neither serves
  // nor closes it before returning.
  gate_->Add(sock);
  return true;
}

}  // namespace srv
