// A register reached over TCP on POSIX systems: a nonblocking socket waited on
// with poll(); the read and write loops are the shared ones of TTcpStream.
// A connection the peer closes or resets is dropped; the next Open connects
// again, as a re-plugged serial port is opened again.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/pfTcpStream.h"

namespace pf {
namespace {

// errno values that mean the connection is gone.
bool ConnectionGone(int err) {
  // ETIMEDOUT belongs here because the TCP stack reports it for a connection that stopped
  // answering. The time-out that Write finds by its own clock does not pass through this test, so
  // a slow peer alone does not cost the connection.
  return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ETIMEDOUT || err == EIO ||
         err == EHOSTUNREACH || err == ENETUNREACH || err == ECONNABORTED || err == EBADF;
}

class TTcpStreamPosix final : public TTcpStream {
 public:
  TTcpStreamPosix(const TSerialSettings& settings, TSerialObserver& observer) : TTcpStream(settings, observer) {}
  ~TTcpStreamPosix() override { Close(); }

  bool IsOpen() const override { return fd_ >= 0; }

  bool ConnectTo(const std::string& host, const std::string& port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
      detail_ = SerialFormat("getaddrinfo(%s, %s) : %s", host.c_str(), port.c_str(), ::gai_strerror(rc));
      return false;
    }
    const int64_t deadline = ConnectDeadline();
    bool connected = false;
    for (addrinfo* a = list; a && !connected; a = a->ai_next) connected = Connect(*a, deadline);
    ::freeaddrinfo(list);
    return connected;
  }

  bool Purge() override {
    if (fd_ < 0) return Fail("recv", ENOTCONN);
    // What the peer sent and nobody read; what is on its way out cannot be
    // called back.
    Trace("recv(MSG_DONTWAIT) until empty");
    char buffer[256];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      // A result of 0 is the peer's orderly close, not an empty queue; it is reported as a reset
      // so that Fail drops the descriptor.
      if (n == 0) return Fail("recv", ECONNRESET);
      if (errno == EINTR) continue;
      // The normal way out: nothing is left to discard.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return Fail("recv", errno);
    }
  }

  void Close() override {
    // Makes repeated calls harmless, such as the destructor's after Fail has already closed.
    if (fd_ < 0) return;
    Trace("close()");
    ::close(fd_);
    fd_ = -1;
  }

 private:
  bool Connect(const addrinfo& a, int64_t deadline) {
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return Fail("socket", errno, false);
    Trace(SerialFormat("connect(%s)", name_.c_str()));
    int err = 0;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
          r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, deadline - PortClockMs())));
        } while (r < 0 && errno == EINTR);
        socklen_t len = sizeof err;
        if (r == 0)
          err = ETIMEDOUT;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
          err = errno;
      }
    }
    if (err != 0) {
      ::close(fd);
      return Fail("connect(" + name_ + ")", err, false);
    }
    // Small packets go out at once; a peer that vanishes without a word is
    // noticed by the keep-alive.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    fd_ = fd;
    return true;
  }

  TWait WaitSocket(bool write, int ms, int& error) override {
    pollfd p{fd_, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return TWait::Ready;
    if (r == 0) return TWait::TimedOut;
    error = errno;
    return error == EINTR ? TWait::Interrupted : TWait::Failed;
  }
  int ReceiveSome(uint8_t* buffer, int count, int& error) override {
    const ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(count), MSG_DONTWAIT);
    if (n < 0) error = errno;
    return static_cast<int>(n);
  }
  int SendSome(const char* bytes, int count, int& error) override {
    // No SIGPIPE for a peer that is gone: the host process must live on.
    const ssize_t n = ::send(fd_, bytes, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) error = errno;
    return static_cast<int>(n);
  }
  bool TryAgain(int error) const override { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
  bool ConnectionGone(int error) const override { return pf::ConnectionGone(error); }
  int NotConnectedCode() const override { return ENOTCONN; }
  int ResetCode() const override { return ECONNRESET; }
  const char* WaitCallName() const override { return "poll"; }
  std::string CodeText(int error) const override { return SerialFormat("Errno: %d (%s)", error, std::strerror(error)); }
  std::string WriteTimeoutText() const override { return " : " + CodeText(ETIMEDOUT); }

  int fd_ = -1;
};

}  // namespace

// Nothing is resolved or connected yet; that waits for Open.
std::unique_ptr<TSerialPort> CreateTcpStream(const TSerialSettings& settings, TSerialObserver& observer) {
  return std::make_unique<TTcpStreamPosix>(settings, observer);
}

}  // namespace pf
