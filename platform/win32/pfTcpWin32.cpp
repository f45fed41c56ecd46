// A register reached over TCP on Windows: a nonblocking Winsock socket
// waited on with select(), so reads keep the serial port's total and per-byte
// time-outs. A connection the peer closes or resets is dropped; the next Open
// connects again, as a re-plugged serial port is opened again.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "platform/pfSerial.h"
#include "platform/win32/pfSystemMessage.h"

namespace pf {
namespace {

// Winsock is started once for the process and left to the system at its
// end (stopping it while another instance talks would cut that one off).
bool StartWinsock(int& error) {
  static std::once_flag once;
  static int started = -1;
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
    case WSAENOTSOCK:
      return true;
    default:
      return false;
  }
}

// Waits until the socket can be read (or written) or `ms` pass; 1 ready,
// 0 time-out, -1 error.
int WaitSocket(SOCKET s, bool write, int ms) {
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

class TTcpStreamWin32 final : public TSerialPort {
 public:
  TTcpStreamWin32(const TSerialSettings& settings, TSerialObserver& observer)
      : name_(settings.PortPath), connectMs_(settings.ConnectTimeoutMs), observer_(observer) {}
  ~TTcpStreamWin32() override { Close(); }

  const std::string& Name() const override { return name_; }
  bool IsOpen() const override { return socket_ != INVALID_SOCKET; }
  const std::string& ErrorDetail() const override { return detail_; }

  bool Open() override {
    if (socket_ != INVALID_SOCKET) return true;
    int err = 0;
    if (!StartWinsock(err)) return Fail("WSAStartup", err, false);
    std::string host, port, why;
    if (!ParseTcpPath(name_, host, port, why)) {
      detail_ = "address " + name_ + ": " + why;
      return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    Trace(SerialFormat("getaddrinfo(%s, %s)", host.c_str(), port.c_str()));
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) return Fail(SerialFormat("getaddrinfo(%s, %s)", host.c_str(), port.c_str()), rc, false);
    const int64_t deadline = PortClockMs() + std::max(connectMs_, 1);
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
      if (n == 0) return Fail("recv", WSAECONNRESET);
      const int err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) return true;
      return Fail("recv", err);
    }
  }

  bool Read(uint8_t* buffer, int count, int totalMs, int intervalMs, int& readCount) override {
    readCount = 0;
    if (count <= 0) return true;
    if (socket_ == INVALID_SOCKET) return Fail("recv", WSAENOTCONN);
    if (observer_.TraceEnabled()) Trace(SerialFormat("recv(%d)", count));
    const int64_t start = PortClockMs();
    int64_t lastByte = start;
    while (readCount < count) {
      const int waitMs = ReadWaitMs(count, totalMs, intervalMs, start, lastByte, readCount, PortClockMs());
      const int r = WaitSocket(socket_, false, waitMs);
      if (r < 0) return Fail("select", WSAGetLastError());
      if (r == 0) break;  // time-out: the bytes so far are the result
      const int n = ::recv(socket_, reinterpret_cast<char*>(buffer) + readCount, count - readCount, 0);
      if (n == 0) return Fail(SerialFormat("recv(%d). Readed: (%d)", count, readCount), WSAECONNRESET);
      if (n < 0) {
        const int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK) continue;
        return Fail(SerialFormat("recv(%d). Readed: (%d)", count, readCount), err);
      }
      readCount += n;
      lastByte = PortClockMs();
      if (totalMs < 0) break;
    }
    if (observer_.TraceEnabled())
      Trace(SerialFormat("Readed: (%d) '%s'", readCount,
                         SerialHexDump(std::string_view(reinterpret_cast<const char*>(buffer),
                                                        static_cast<size_t>(readCount)))
                             .c_str()));
    return true;
  }

  bool Write(std::string_view bytes, int timeoutMs, int& written) override {
    written = 0;
    if (socket_ == INVALID_SOCKET) return Fail("send", WSAENOTCONN);
    if (observer_.TraceEnabled())
      Trace(SerialFormat("send (%d) '%s'", static_cast<int>(bytes.size()), SerialHexDump(bytes).c_str()));
    const int64_t deadline = PortClockMs() + (timeoutMs > 0 ? timeoutMs : 0);
    while (static_cast<size_t>(written) < bytes.size()) {
      const int n = ::send(socket_, bytes.data() + written, static_cast<int>(bytes.size()) - written, 0);
      if (n > 0) {
        written += n;
        continue;
      }
      const int err = WSAGetLastError();
      if (err != WSAEWOULDBLOCK)
        return Fail(SerialFormat("send (%d). Writed: %d", static_cast<int>(bytes.size()), written), err);
      int waitMs = -1;
      if (timeoutMs > 0) {
        waitMs = static_cast<int>(deadline - PortClockMs());
        if (waitMs <= 0) break;
      }
      if (WaitSocket(socket_, true, waitMs) <= 0) break;
    }
    if (static_cast<size_t>(written) < bytes.size()) {
      detail_ = SerialFormat("send %d bytes but sended %d", static_cast<int>(bytes.size()), written);
      return false;
    }
    return true;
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
    // FIONBIO is an unsigned constant above LONG_MAX; the call takes it as a long.
    ::ioctlsocket(s, static_cast<long>(FIONBIO), &nonblocking);
    Trace(SerialFormat("connect(%s)", name_.c_str()));
    int err = 0;
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        const int r = WaitSocket(s, true, static_cast<int>(std::max<int64_t>(0, deadline - PortClockMs())));
        int len = sizeof err;
        if (r == 0) err = WSAETIMEDOUT;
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

  bool Fail(const std::string& call, int err, bool mayDrop = true) {
    detail_ = SerialFormat("%s : Error: %d (%s)", call.c_str(), err, SystemMessageText(static_cast<unsigned long>(err)).c_str());
    if (mayDrop && ConnectionGone(err)) Close();
    return false;
  }

  void Trace(const std::string& text) {
    if (observer_.TraceEnabled()) observer_.Trace(text);
  }

  std::string name_;
  int connectMs_;
  TSerialObserver& observer_;
  std::string detail_;
  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace

std::unique_ptr<TSerialPort> CreateTcpStream(const TSerialSettings& settings, TSerialObserver& observer) {
  return std::make_unique<TTcpStreamWin32>(settings, observer);
}

}  // namespace pf
