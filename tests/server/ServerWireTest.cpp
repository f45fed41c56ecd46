// The service as a careless or hostile client meets it on the wire: framing
// that two readers could read two ways, bodies above the limit however they
// are framed, pages of other sites, slow and silent connections. Raw sockets
// where the bytes matter.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>

#include "ServerRig.h"

namespace srvtest {
namespace {

using TClock = std::chrono::steady_clock;

// A connection that sends exactly the bytes it is given.
class TRaw {
 public:
  explicit TRaw(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TRaw() { Close(); }
  TRaw(const TRaw&) = delete;
  TRaw& operator=(const TRaw&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // False once the server stopped taking bytes (closed or reset).
  bool Send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // One answer (head and Content-Length body) within `ms`; Status 0 when
  // none came whole.
  TReply Read(int ms = 5000) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(ms);
    TReply r;
    while (true) {
      const size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::string head = buf_.substr(0, end);
        size_t length = 0;
        std::istringstream lines(head);
        std::string line;
        std::getline(lines, line);
        const int status = line.size() > 12 ? std::atoi(line.c_str() + 9) : 0;
        while (std::getline(lines, line)) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          const auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string name = line.substr(0, colon), value = line.substr(colon + 1);
          while (!value.empty() && value[0] == ' ') value.erase(0, 1);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          r.Headers.emplace(name, value);
          if (name == "content-length") length = std::stoul(value);
        }
        if (status == 100) {
          buf_.erase(0, end + 4);
          r = TReply();
          continue;
        }
        if (buf_.size() >= end + 4 + length) {
          r.Status = status;
          r.Body = buf_.substr(end + 4, length);
          buf_.erase(0, end + 4 + length);
          return r;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left <= 0) return TReply();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return TReply();
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return TReply();
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // True when the server closed the connection within `ms`.
  bool ClosedWithin(int ms) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(ms);
    while (TClock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return true;
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

std::string Host(const TServerRig& rig) { return "Host: 127.0.0.1:" + std::to_string(rig.Port()) + "\r\n"; }

std::string JsonPost(const TServerRig& rig, const std::string& path, const std::string& body,
                     const std::string& extra = std::string()) {
  return "POST " + path + " HTTP/1.1\r\n" + Host(rig) +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" +
         body;
}

std::string Chunked(const std::string& body, size_t piece) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A request sent as it stands on a connection of its own, and the refusal it must get.
struct TRefused {
  const char* Name;
  std::string Request;
  int Status;
  const char* Code;
};

void ExpectRefused(const TServerRig& rig, const std::vector<TRefused>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRaw raw(rig.Port());
    ASSERT_TRUE(raw.Send(c.Request));
    const TReply r = raw.Read();
    EXPECT_EQ(r.Status, c.Status) << r.Body;
    EXPECT_EQ(r.Json()["error"]["code"], c.Code) << r.Body;
    if (c.Status == 405) {
      EXPECT_FALSE(r.Headers.find("allow") == r.Headers.end());
    }
  }
}

json DrawerTask(int n) { return {{"id", Uuid(n)}, {"register", "till-1"}, {"kind", "drawer"}}; }

size_t StoredTasks(TServerRig& rig) { return rig.Call("GET", "/api/v1/tasks?limit=500").Json()["tasks"].size(); }

// A POST that needs no body is served at once with or without one, and a
// queued task cancelled so is never printed.
TEST(ServerWire, CancelWithoutABodyIsServedAtOnce) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  rig.Sim().InjectFault(sim::TFault::BusyFor(2500, sim::cmdCloseDoc));
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 100)).Status, 201);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(2), "till-1", 200)).Status, 201);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(3), "till-1", 300)).Status, 201);
  struct TCase {
    const char* Name;
    std::string Request;
    std::string Id;
  } cases[] = {
      // What `curl -X POST URL` sends: neither Content-Length nor a body.
      {"no length, no body",
       "POST /api/v1/tasks/" + Uuid(2) + "/cancel HTTP/1.1\r\n" + Host(rig) + "Accept: */*\r\n\r\n", Uuid(2)},
      {"an empty JSON object", JsonPost(rig, "/api/v1/tasks/" + Uuid(3) + "/cancel", "{}"), Uuid(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRaw raw(rig.Port());
    ASSERT_TRUE(raw.Send(c.Request));
    // Well before the register frees itself: the answer does not wait for a body.
    const TReply r = raw.Read(2000);
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["state"], "cancelled");
    EXPECT_EQ(r.Json()["id"], c.Id);
  }
  EXPECT_EQ(rig.WaitTask(Uuid(1))["state"], "done");
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), std::vector<int64_t>{100});
}

// A page of another site can send "simple" requests (a form, plain text)
// without the browser asking first, and can have its own name resolve to
// this machine: neither queues anything, and the drawer stays shut.
TEST(ServerWire, OtherSitesCannotQueueTasks) {
  TServerRig rig(1);
  rig.ExtraConfig = "host_names = [\"till-pc.shop\"]\n";
  ASSERT_TRUE(rig.StartServer());
  const std::string port = std::to_string(rig.Port());
  const std::string body = DrawerTask(1).dump();
  const auto post = [&](const std::string& headers) {
    return "POST /api/v1/tasks HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  ExpectRefused(
      rig,
      {
          {"plain text", post(Host(rig) + "Content-Type: text/plain\r\n"), 415, "unsupported_media_type"},
          {"a form", post(Host(rig) + "Content-Type: application/x-www-form-urlencoded\r\n"), 415,
           "unsupported_media_type"},
          {"a multipart form", post(Host(rig) + "Content-Type: multipart/form-data; boundary=x\r\n"), 415,
           "unsupported_media_type"},
          {"no type", post(Host(rig)), 415, "unsupported_media_type"},
          {"another site's page", post(Host(rig) + "Origin: http://evil.example\r\nContent-Type: application/json\r\n"),
           403, "forbidden_origin"},
          {"a sandboxed page", post(Host(rig) + "Origin: null\r\nContent-Type: application/json\r\n"), 403,
           "forbidden_origin"},
          {"another port of this machine",
           post(Host(rig) + "Origin: http://127.0.0.1:1\r\nContent-Type: application/json\r\n"), 403,
           "forbidden_origin"},
          {"a rebound name",
           post("Host: evil.example:" + port + "\r\nOrigin: http://evil.example:" + port +
                "\r\nContent-Type: application/json\r\n"),
           421, "unknown_host"},
          {"a rebound name, no origin", post("Host: evil.example:" + port + "\r\nContent-Type: application/json\r\n"),
           421, "unknown_host"},
          {"a rebound name on a read", "GET /api/v1/tasks HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 421,
           "unknown_host"},
      });
  EXPECT_EQ(StoredTasks(rig), 0u);
  // The server's own page, and the names it answers to, still work.
  struct TGood {
    const char* Name;
    std::string Headers;
  } good[] = {
      {"own page", Host(rig) + "Origin: http://127.0.0.1:" + port + "\r\n"},
      {"localhost", "Host: localhost:" + port + "\r\n"},
      {"a configured name", "Host: till-pc.shop:" + port + "\r\nOrigin: http://till-pc.shop:" + port + "\r\n"},
  };
  int n = 10;
  for (const auto& g : good) {
    SCOPED_TRACE(g.Name);
    TRaw raw(rig.Port());
    const std::string b = DrawerTask(n++).dump();
    ASSERT_TRUE(raw.Send("POST /api/v1/tasks?wait=20 HTTP/1.1\r\n" + g.Headers +
                         "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                         std::to_string(b.size()) + "\r\n\r\n" + b));
    const TReply r = raw.Read(30000);
    EXPECT_EQ(r.Status, 201) << r.Body;
    EXPECT_EQ(r.Json()["state"], "done") << r.Body;
  }
  // Only the three accepted tasks opened the drawer.
  EXPECT_EQ(rig.Sim().Requests(sim::cmdOpenDrawer).size(), 3u);
}

// The body limit holds however the body is framed, and a length that is
// only announced is refused at once.
TEST(ServerWire, BodyLimitHoldsForEveryFraming) {
  TServerRig rig(1);
  rig.ExtraConfig = "max_body_bytes = 65536\n";
  ASSERT_TRUE(rig.StartServer());
  json big = SaleTask(Uuid(1), "till-1", 100);
  big["document"] = SaleXml(100) + "<!--" + std::string(4 << 20, 'x') + "-->";
  const std::string bigBody = big.dump();
  const std::string chunkedHead = "POST /api/v1/tasks HTTP/1.1\r\n" + Host(rig) +
                                  "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct TCase {
    const char* Name;
    std::string Head;
    std::string Body;  // sent on a thread of its own while the answer is read
  } cases[] = {
      {"chunked in small pieces", chunkedHead, Chunked(bigBody, 4096)},
      {"chunked in one piece", chunkedHead, Chunked(bigBody, bigBody.size())},
      {"one chunk announced far too large", chunkedHead, "ffffffffff\r\nxxxx"},
      {"a length of 10^12, nothing sent",
       "POST /api/v1/tasks HTTP/1.1\r\n" + Host(rig) +
           "Content-Type: application/json\r\nContent-Length: 1000000000000\r\n\r\n",
       ""},
      {"a length beyond 64 bits",
       "POST /api/v1/tasks HTTP/1.1\r\n" + Host(rig) +
           "Content-Type: application/json\r\nContent-Length: 99999999999999999999999999\r\n\r\n",
       ""},
      {"a length",
       "POST /api/v1/tasks HTTP/1.1\r\n" + Host(rig) +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n",
       bigBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRaw raw(rig.Port());
    ASSERT_TRUE(raw.Send(c.Head));
    std::thread sender([&] { raw.Send(c.Body); });
    const TReply r = raw.Read(5000);
    raw.Close();
    sender.join();
    EXPECT_EQ(r.Status, 413) << r.Body;
    EXPECT_EQ(r.Json()["error"]["code"], "body_too_large") << r.Body;
  }
  EXPECT_EQ(StoredTasks(rig), 0u);
  // Under the limit a chunked body is read like any other.
  TRaw raw(rig.Port());
  ASSERT_TRUE(raw.Send(chunkedHead + Chunked(SaleTask(Uuid(2), "till-1", 200).dump(), 7)));
  const TReply r = raw.Read(5000);
  EXPECT_EQ(r.Status, 201) << r.Body;
  EXPECT_EQ(rig.WaitTask(Uuid(2))["state"], "done");
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), std::vector<int64_t>{200});
}

// Requests two readers could frame two ways are refused; a method a path
// does not take is 405; a second request sent behind the first on one
// connection is answered too.
TEST(ServerWire, AmbiguousFramingIsRefusedAndPipeliningAnswered) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  const std::string body = DrawerTask(1).dump();
  const std::string head = "POST /api/v1/tasks HTTP/1.1\r\n" + Host(rig) + "Content-Type: application/json\r\n";
  const std::string len = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  ExpectRefused(
      rig, {
               {"two different lengths", head + len + "Content-Length: 3\r\n\r\n" + body, 400, "bad_request"},
               {"a list of two lengths", head + "Content-Length: 3, " + std::to_string(body.size()) + "\r\n\r\n" + body,
                400, "bad_request"},
               {"a signed length", head + "Content-Length: +" + std::to_string(body.size()) + "\r\n\r\n" + body, 400,
                "bad_request"},
               {"a hexadecimal length", head + "Content-Length: 0x10\r\n\r\n" + body, 400, "bad_request"},
               {"length and chunked", head + len + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(body, 10), 400,
                "bad_request"},
               {"gzip then chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + Chunked(body, 10), 400,
                "bad_request"},
               {"chunked twice",
                head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(body, 10), 400,
                "bad_request"},
               {"identity", head + "Transfer-Encoding: identity\r\n" + len + "\r\n" + body, 400, "bad_request"},
               {"a folded header", head + len + "X-A: 1\r\n 2\r\n\r\n" + body, 400, "bad_request"},
               {"a space before the colon",
                head + "Content-Length : " + std::to_string(body.size()) + "\r\n\r\n" + body, 400, "bad_request"},
               {"no Host", "GET /api/v1/health HTTP/1.1\r\n\r\n", 400, "bad_request"},
               {"two Hosts", "GET /api/v1/health HTTP/1.1\r\n" + Host(rig) + Host(rig) + "\r\n", 400, "bad_request"},
               {"a head above the limit",
                "GET /api/v1/health HTTP/1.1\r\n" + Host(rig) + "X-Big: " + std::string(40000, 'a') + "\r\n\r\n", 431,
                "headers_too_large"},
               {"PUT on the task list", "PUT /api/v1/tasks HTTP/1.1\r\n" + Host(rig) + "Content-Length: 0\r\n\r\n", 405,
                "method_not_allowed"},
               {"DELETE of a task", "DELETE /api/v1/tasks/" + Uuid(1) + " HTTP/1.1\r\n" + Host(rig) + "\r\n", 405,
                "method_not_allowed"},
               {"GET of a cancel", "GET /api/v1/tasks/" + Uuid(1) + "/cancel HTTP/1.1\r\n" + Host(rig) + "\r\n", 405,
                "method_not_allowed"},
               {"POST of the page", "POST / HTTP/1.1\r\n" + Host(rig) + "Content-Length: 0\r\n\r\n", 405,
                "method_not_allowed"},
           });
  EXPECT_EQ(StoredTasks(rig), 0u);
  EXPECT_TRUE(rig.Sim().Requests(sim::cmdOpenDrawer).empty());
  // Refusals are in the access log like every answer, a head too broken to read as "-".
  const std::string log = rig.AccessLog();
  EXPECT_NE(log.find(" PUT /api/v1/tasks 405 "), std::string::npos) << log;
  EXPECT_NE(log.find(" POST /api/v1/tasks 400 "), std::string::npos) << log;
  EXPECT_NE(log.find(" - - 431 "), std::string::npos) << log;
  {
    SCOPED_TRACE("Allow names the methods the path takes");
    TRaw raw(rig.Port());
    ASSERT_TRUE(raw.Send("PATCH /api/v1/tasks HTTP/1.1\r\n" + Host(rig) + "\r\n"));
    const TReply r = raw.Read();
    ASSERT_EQ(r.Status, 405);
    EXPECT_EQ(r.Headers.find("allow")->second, "GET, HEAD, POST");
  }
  {
    SCOPED_TRACE("three requests in one send");
    TRaw raw(rig.Port());
    ASSERT_TRUE(raw.Send("GET /api/v1/health HTTP/1.1\r\n" + Host(rig) + "\r\n" + head + len + "\r\n" + body +
                         "GET /api/v1/tasks/" + Uuid(1) + "?wait=20 HTTP/1.1\r\n" + Host(rig) + "\r\n"));
    const TReply health = raw.Read();
    EXPECT_EQ(health.Status, 200) << health.Body;
    const TReply posted = raw.Read();
    EXPECT_EQ(posted.Status, 201) << posted.Body;
    const TReply read = raw.Read(30000);
    EXPECT_EQ(read.Status, 200) << read.Body;
    EXPECT_EQ(read.Json()["state"], "done") << read.Body;
  }
  EXPECT_EQ(rig.Sim().Requests(sim::cmdOpenDrawer).size(), 1u);
}

// Numbers JSON cannot hold are refused naming the field, not answered 500.
TEST(ServerWire, NumbersBeyondRangeNameTheirField) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  struct TCase {
    const char* Name;
    std::string Body;
    const char* Field;
  } cases[] = {
      {"drawer 1e400", R"({"id": ")" + Uuid(1) + R"(", "register": "till-1", "kind": "drawer", "drawer": 1e400})",
       "drawer"},
      {"id 1e99999", R"({"id": 1e99999, "register": "till-1", "kind": "drawer"})", "id"},
      {"negative overflow", R"({"id": ")" + Uuid(1) + R"(", "register": "till-1", "kind": "drawer", "drawer": -1e400})",
       "drawer"},
      {"inside an unknown field", R"({"id": ")" + Uuid(1) + R"(", "extra": {"deep": [1, 2e999]}})", "deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TReply r = rig.Call("POST", "/api/v1/tasks", c.Body);
    EXPECT_EQ(r.Status, 400) << r.Body;
    EXPECT_EQ(r.Json()["error"]["code"], "malformed_json") << r.Body;
    EXPECT_NE(r.Json()["error"]["message"].get<std::string>().find(std::string("\"") + c.Field + "\""),
              std::string::npos)
        << r.Body;
  }
  EXPECT_EQ(StoredTasks(rig), 0u);
}

// Slow and silent clients hold no thread: while 40 connections send their
// requests a byte at a time (more than http_threads) and 500 more stay
// silent, a fresh client is answered, long before the slow ones are done.
TEST(ServerWire, SlowAndSilentClientsDoNotStopTheService) {
  TServerRig rig(1);
  rig.ExtraConfig = "http_threads = 8\n";
  ASSERT_TRUE(rig.StartServer());
  const std::string request = "GET /api/v1/health HTTP/1.1\r\n" + Host(rig) + "X-Padding: " + std::string(60, 'p') +
                              "\r\n\r\n";
  std::vector<std::unique_ptr<TRaw>> slow, silent;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<TRaw>(rig.Port()));
    ASSERT_TRUE(slow.back()->Connected());
  }
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  // One byte per connection every 100 ms: the whole request would take
  // about ten seconds.
  std::thread feeder([&] {
    for (size_t at = 0; at < request.size() && !stop; ++at) {
      for (auto& c : slow) c->Send(request.substr(at, 1));
      sent = at + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int i = 0; i < 500; ++i) {
    silent.push_back(std::make_unique<TRaw>(rig.Port()));
    ASSERT_TRUE(silent.back()->Connected());
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    httplib::Client fresh("127.0.0.1", rig.Port());
    fresh.set_connection_timeout(5, 0);
    fresh.set_read_timeout(5, 0);
    const auto r = fresh.Get("/api/v1/health");
    ASSERT_TRUE(r) << "no answer while slow and silent clients are held";
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(sent.load(), request.size()) << "the slow clients finished before the fresh one was answered";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Past max_connections (512) the connections idle longest gave way; the
  // newest silent one is still held.
  EXPECT_TRUE(silent.front()->ClosedWithin(2000));
  EXPECT_FALSE(silent.back()->ClosedWithin(200));
  stop = true;
  feeder.join();
}

// A client that asks before sending its body hears 100 Continue once the
// head is accepted, and the refusal at once when it is not.
TEST(ServerWire, ExpectContinueIsAnsweredFromTheHead) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  const std::string body = DrawerTask(1).dump();
  const std::string head = "POST /api/v1/tasks?wait=20 HTTP/1.1\r\n" + Host(rig) +
                           "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  {
    TRaw raw(rig.Port());
    ASSERT_TRUE(raw.Send(head + "Content-Type: application/json\r\n\r\n"));
    char first[25] = {};
    size_t got = 0;
    const auto deadline = TClock::now() + std::chrono::seconds(5);
    while (got < 25 && TClock::now() < deadline) {
      pollfd p{raw.Fd(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(raw.Fd(), first + got, sizeof first - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ASSERT_EQ(std::string(first, got), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(raw.Send(body));
    const TReply r = raw.Read(30000);
    EXPECT_EQ(r.Status, 201) << r.Body;
    EXPECT_EQ(r.Json()["state"], "done") << r.Body;
  }
  {
    TRaw raw(rig.Port());
    ASSERT_TRUE(raw.Send(head + "Content-Type: text/plain\r\n\r\n"));
    const TReply r = raw.Read();
    EXPECT_EQ(r.Status, 415) << r.Body;
  }
  EXPECT_EQ(rig.Sim().Requests(sim::cmdOpenDrawer).size(), 1u);
}

// An idle connection is closed after keep_alive_seconds; one that started a
// request and stopped is answered 408 or closed after
// request_timeout_seconds.
TEST(ServerWire, IdleAndStalledConnectionsAreClosed) {
  TServerRig rig(1);
  rig.ExtraConfig = "keep_alive_seconds = 1\nrequest_timeout_seconds = 1\n";
  ASSERT_TRUE(rig.StartServer());
  TRaw idle(rig.Port());
  TRaw stalledHead(rig.Port());
  ASSERT_TRUE(stalledHead.Send("GET /api/v1/health HTTP/1.1\r\nHo"));
  // A body announced and half sent.
  TRaw half(rig.Port());
  const std::string request = JsonPost(rig, "/api/v1/tasks", DrawerTask(1).dump());
  ASSERT_TRUE(half.Send(request.substr(0, request.size() - 5)));
  EXPECT_TRUE(idle.ClosedWithin(10000));
  EXPECT_TRUE(stalledHead.ClosedWithin(10000));
  const TReply r = half.Read(10000);
  EXPECT_EQ(r.Status, 408) << r.Body;
  EXPECT_EQ(StoredTasks(rig), 0u);
}

}  // namespace
}  // namespace srvtest
