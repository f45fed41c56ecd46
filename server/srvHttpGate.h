// The HTTP server's front: one thread holds every client connection and
// reads each request whole (head and body, under deadlines and size limits)
// before a pool thread serves it from memory. A slow, idle or careless
// client therefore never holds a pool thread, and the HTTP library only ever
// sees complete, unambiguously framed requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

namespace srv {

// A request's head as the client sent it.
struct TRequestHead {
  std::string Method;
  std::string Target;  // as sent: path and query
  std::string Path;    // the target without its query
  std::string Version;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string RemoteAddr;
  bool HasBody = false;  // a Content-Length above 0, or a chunked body
  std::optional<uint64_t> ContentLength;

  // The first header of that name (any case), or empty.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// The whole answer to a request the front does not pass on.
struct TRefusal {
  int Status = 400;
  std::string Code;
  std::string Message;
  std::vector<std::pair<std::string, std::string>> Headers;
};

// The error body every API error carries.
std::string ErrorBody(const std::string& code, const std::string& message);

struct TGateLimits {
  size_t MaxBodyBytes = 1 << 20;
  size_t MaxHeadBytes = 16 * 1024;
  int RequestSeconds = 10;   // a request's head and body, from its first byte
  int IdleSeconds = 5;       // a connection with no request under way
  int WriteSeconds = 10;     // an answer to a client that does not read it
  int MaxConnections = 512;  // beyond it the longest-idle connection is closed
  int Threads = 32;          // requests served at once
};

class TGatedServer : public httplib::Server {
 public:
  // Decides on a request from its head alone, before its body is read:
  // a refusal is answered at once and the connection closed.
  using TAdmit = std::function<std::optional<TRefusal>(const TRequestHead&)>;
  // Told of every request the front answers itself (the access log).
  using TRefused = std::function<void(const TRequestHead&, int status)>;

  TGatedServer(TGateLimits limits, TAdmit admit, TRefused refused);
  ~TGatedServer() override;

  class TGate;

 private:
  // Serves one whole request read by the gate.
  bool Serve(httplib::Stream& stream, bool closeConnection, bool& connectionClosed);
  bool process_and_close_socket(socket_t sock) override;

  std::shared_ptr<TGate> gate_;
};

}  // namespace srv
