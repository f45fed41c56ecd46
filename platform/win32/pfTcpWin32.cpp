// A register reached over TCP on Windows: a nonblocking Winsock socket
// waited on with select(); the read and write loops are the shared ones of
// TTcpStream. A connection the peer closes or resets is dropped; the next Open
// connects again, as a re-plugged serial port is opened again.
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/pfTcpStream.h"
#include "platform/win32/pfSystemMessage.h"

namespace pf {
namespace {

// Winsock is started once for the process and left to the system at its
// end (stopping it while another instance talks would cut that one off).
bool StartWinsock(int& error) {
  static std::once_flag once;
  static int started = -1;
  // Later callers get the stored result of the first attempt; a failed start is not tried again.
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data);
  });
  error = started;
  return started == 0;
}

bool ConnectionGone(int err) {
  switch (err) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
    case WSAENETRESET:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENOTSOCK: return true;
    default: return false;
  }
}

// Waits until the socket can be read (or written) or `ms` pass; 1 ready,
// 0 time-out, -1 error.
int WaitOn(SOCKET s, bool write, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  const int r = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, ms < 0 ? nullptr : &tv);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

class TTcpStreamWin32 final : public TTcpStream {
 public:
  TTcpStreamWin32(const TSerialSettings& settings, TSerialObserver& observer) : TTcpStream(settings, observer) {}
  ~TTcpStreamWin32() override { Close(); }

  bool IsOpen() const override { return socket_ != INVALID_SOCKET; }

  bool StartSockets() override {
    int err = 0;
    return StartWinsock(err) || Fail("WSAStartup", err, false);
  }

  bool ConnectTo(const std::string& host, const std::string& port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) return Fail(SerialFormat("getaddrinfo(%s, %s)", host.c_str(), port.c_str()), rc, false);
    const int64_t deadline = ConnectDeadline();
    bool connected = false;
    for (addrinfo* a = list; a && !connected; a = a->ai_next) connected = Connect(*a, deadline);
    ::freeaddrinfo(list);
    return connected;
  }

  bool Purge() override {
    if (socket_ == INVALID_SOCKET) return Fail("recv", WSAENOTCONN);
    Trace("recv until empty");
    char buffer[256];
    for (;;) {
      const int n = ::recv(socket_, buffer, sizeof buffer, 0);
      if (n > 0) continue;
      // Zero bytes mean the peer has closed its side; reported as a reset, this also drops the
      // socket.
      if (n == 0) return Fail("recv", WSAECONNRESET);
      const int err = WSAGetLastError();
      // Nothing left to read is the normal end of a purge.
      if (err == WSAEWOULDBLOCK) return true;
      return Fail("recv", err);
    }
  }

  void Close() override {
    if (socket_ == INVALID_SOCKET) return;
    Trace("closesocket()");
    ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  bool Connect(const addrinfo& a, int64_t deadline) {
    SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (s == INVALID_SOCKET) return Fail("socket", WSAGetLastError(), false);
    u_long nonblocking = 1;
    ::ioctlsocket(s, static_cast<long>(FIONBIO), &nonblocking);  // the macro is unsigned, the parameter long
    Trace(SerialFormat("connect(%s)", name_.c_str()));
    int err = 0;
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        const int r = WaitOn(s, true, static_cast<int>(std::max<int64_t>(0, deadline - PortClockMs())));
        int len = sizeof err;
        if (r == 0)
          err = WSAETIMEDOUT;
        else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
          err = WSAGetLastError();
        // A refused connection shows as an exception without an error on some systems.
        if (r < 0 && err == 0) err = WSAECONNREFUSED;
      }
    }
    if (err != 0) {
      ::closesocket(s);
      return Fail("connect(" + name_ + ")", err, false);
    }
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
    socket_ = s;
    return true;
  }

  TWait WaitSocket(bool write, int ms, int& error) override {
    const int r = WaitOn(socket_, write, ms);
    if (r > 0) return TWait::Ready;
    if (r == 0) return TWait::TimedOut;
    error = WSAGetLastError();
    return TWait::Failed;
  }
  int ReceiveSome(uint8_t* buffer, int count, int& error) override {
    const int n = ::recv(socket_, reinterpret_cast<char*>(buffer), count, 0);
    if (n < 0) error = WSAGetLastError();
    return n;
  }
  int SendSome(const char* bytes, int count, int& error) override {
    const int n = ::send(socket_, bytes, count, 0);
    if (n < 0) error = WSAGetLastError();
    return n;
  }
  bool TryAgain(int error) const override { return error == WSAEWOULDBLOCK; }
  bool ConnectionGone(int error) const override { return pf::ConnectionGone(error); }
  int NotConnectedCode() const override { return WSAENOTCONN; }
  int ResetCode() const override { return WSAECONNRESET; }
  const char* WaitCallName() const override { return "select"; }
  std::string CodeText(int error) const override {
    return SerialFormat("Error: %d (%s)", error, SystemMessageText(static_cast<unsigned long>(error)).c_str());
  }
  std::string WriteTimeoutText() const override { return ""; }

  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace

std::unique_ptr<TSerialPort> CreateTcpStream(const TSerialSettings& settings, TSerialObserver& observer) {
  return std::make_unique<TTcpStreamWin32>(settings, observer);
}

}  // namespace pf
