// A register reached over TCP on POSIX systems: a nonblocking socket waited on
// with poll(), so reads keep the serial port's total and per-byte time-outs.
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

#include "platform/pfSerial.h"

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

// Keeps one TCP connection behind the serial port interface. The descriptor is the whole state: -1
// means closed, and failures that mean a lost connection return it to -1 through Fail, so the
// caller's next Open starts over with name lookup and connect.
class TTcpStreamPosix final : public TSerialPort {
 public:
  TTcpStreamPosix(const TSerialSettings& settings, TSerialObserver& observer)
      : name_(settings.PortPath), connectMs_(settings.ConnectTimeoutMs), observer_(observer) {}
  // Close may still trace here, so the observer has to outlive this object.
  ~TTcpStreamPosix() override { Close(); }

  const std::string& Name() const override { return name_; }
  bool IsOpen() const override { return fd_ >= 0; }
  const std::string& ErrorDetail() const override { return detail_; }

  bool Open() override {
    // An open descriptor is taken as it is; a peer that left meanwhile shows up in the next Purge,
    // Read or Write.
    if (fd_ >= 0) return true;
    std::string host, port, why;
    if (!ParseTcpPath(name_, host, port, why)) {
      detail_ = "address " + name_ + ": " + why;
      return false;
    }
    addrinfo hints{};
    // Lets the lookup return both IPv4 and IPv6 addresses, which are tried in the order given.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    Trace(SerialFormat("getaddrinfo(%s, %s)", host.c_str(), port.c_str()));
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
      // getaddrinfo returns its own error codes, hence gai_strerror and not strerror.
      detail_ = SerialFormat("getaddrinfo(%s, %s) : %s", host.c_str(), port.c_str(), ::gai_strerror(rc));
      return false;
    }
    // One deadline covers all addresses together: with 3000 ms, a first address that uses up 2000
    // leaves 1000 for the rest. The clock starts after the lookup, so time spent in getaddrinfo is
    // not counted.
    const int64_t deadline = PortClockMs() + std::max(connectMs_, 1);
    bool connected = false;
    // Stops at the first address that connects. If none does, the error detail is that of the last
    // one tried.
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

  // A time-out is no error: the result is true with readCount below count, so callers must check
  // readCount. On failure readCount still tells how many bytes had arrived in the buffer.
  bool Read(uint8_t* buffer, int count, int totalMs, int intervalMs, int& readCount) override {
    readCount = 0;
    if (count <= 0) return true;
    if (fd_ < 0) return Fail("recv", ENOTCONN);
    if (observer_.TraceEnabled()) Trace(SerialFormat("recv(%d)", count));
    const int64_t start = PortClockMs();
    int64_t lastByte = start;
    while (readCount < count) {
      // Worked out anew on each pass, so an interrupted poll or a partial read goes on with
      // updated times instead of starting the wait again.
      const int waitMs = ReadWaitMs(count, totalMs, intervalMs, start, lastByte, readCount, PortClockMs());
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, waitMs);
      if (r < 0) {
        if (errno == EINTR) continue;
        return Fail("poll", errno);
      }
      if (r == 0) break;  // time-out: the bytes so far are the result
      // The poll flags need no check: after a hang-up or socket error recv itself returns 0 or the
      // error.
      const ssize_t n = ::recv(fd_, buffer + readCount, static_cast<size_t>(count - readCount), MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return Fail(SerialFormat("recv(%d). Readed: (%d)", count, readCount), errno);
      }
      if (n == 0) return Fail(SerialFormat("recv(%d). Readed: (%d)", count, readCount), ECONNRESET);
      readCount += static_cast<int>(n);
      lastByte = PortClockMs();
      // A negative total means "whatever comes first": if 10 bytes are asked for and 3 arrive, the
      // call returns with 3.
      if (totalMs < 0) break;
    }
    if (observer_.TraceEnabled())
      Trace(SerialFormat("Readed: (%d) '%s'", readCount,
                         SerialHexDump(std::string_view(reinterpret_cast<const char*>(buffer),
                                                        static_cast<size_t>(readCount)))
                             .c_str()));
    return true;
  }

  // With a timeoutMs of 0 or less there is no limit, and poll waits until the socket takes more
  // data. In every case written holds what the kernel accepted, which is not proof that the peer
  // received it.
  bool Write(std::string_view bytes, int timeoutMs, int& written) override {
    written = 0;
    if (fd_ < 0) return Fail("send", ENOTCONN);
    if (observer_.TraceEnabled())
      Trace(SerialFormat("send (%d) '%s'", static_cast<int>(bytes.size()), SerialHexDump(bytes).c_str()));
    const int64_t deadline = PortClockMs() + (timeoutMs > 0 ? timeoutMs : 0);
    while (static_cast<size_t>(written) < bytes.size()) {
      // No SIGPIPE for a peer that is gone: the host process must live on.
      const ssize_t n = ::send(fd_, bytes.data() + written, bytes.size() - static_cast<size_t>(written),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        written += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return Fail(SerialFormat("send (%d). Writed: %d", static_cast<int>(bytes.size()), written), errno);
      int waitMs = -1;
      if (timeoutMs > 0) {
        // Reached only when the socket took nothing, so data that keeps flowing is not cut off by
        // the deadline.
        waitMs = static_cast<int>(deadline - PortClockMs());
        if (waitMs <= 0) break;
      }
      pollfd p{fd_, POLLOUT, 0};
      // Only a time-out ends the loop here; after an error or a hang-up the next send fails and
      // supplies the errno.
      if (::poll(&p, 1, waitMs) == 0) break;
    }
    if (static_cast<size_t>(written) < bytes.size()) {
      // Set directly and not through Fail, which would treat ETIMEDOUT as a lost connection and
      // close it.
      detail_ = SerialFormat("send %d bytes but sended %d : Errno: %d (%s)", static_cast<int>(bytes.size()), written,
                             ETIMEDOUT, std::strerror(ETIMEDOUT));
      return false;
    }
    return true;
  }

  void Close() override {
    // Makes repeated calls harmless, such as the destructor's after Fail has already closed.
    if (fd_ < 0) return;
    Trace("close()");
    ::close(fd_);
    fd_ = -1;
  }

 private:
  // Works on a local descriptor and stores it in fd_ only on success, so a failed attempt leaves
  // the object closed and ready for the next address.
  bool Connect(const addrinfo& a, int64_t deadline) {
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return Fail("socket", errno, false);
    Trace(SerialFormat("connect(%s)", name_.c_str()));
    int err = 0;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
      err = errno;
      // The usual answer of a nonblocking socket: the attempt goes on in the background, and the
      // socket turns writable when it is decided. Other errors are final.
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
          // The floor of 0 matters once the deadline has passed, since a negative time-out would
          // make poll wait forever.
          r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, deadline - PortClockMs())));
        } while (r < 0 && errno == EINTR);
        socklen_t len = sizeof err;
        // Writable does not mean connected. SO_ERROR holds the outcome and overwrites the
        // EINPROGRESS in err: 0 for success, otherwise the reason for the failure.
        if (r == 0) err = ETIMEDOUT;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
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

  // Records a failed call: "<call> : Errno: <n> (<text>)"; a connection
  // that is gone is closed so the next operation connects again.
  bool Fail(const std::string& call, int err, bool mayDrop = true) {
    detail_ = SerialFormat("%s : Errno: %d (%s)", call.c_str(), err, std::strerror(err));
    // The detail text is complete before Close runs, and Close leaves it alone.
    if (mayDrop && ConnectionGone(err)) Close();
    return false;
  }

  void Trace(const std::string& text) {
    if (observer_.TraceEnabled()) observer_.Trace(text);
  }

  std::string name_;
  int connectMs_;
  TSerialObserver& observer_;
  // Not cleared by a later success, so it is meaningful only right after a call returned false.
  std::string detail_;
  int fd_ = -1;
};

}  // namespace

// Nothing is resolved or connected yet; that waits for Open.
std::unique_ptr<TSerialPort> CreateTcpStream(const TSerialSettings& settings, TSerialObserver& observer) {
  return std::make_unique<TTcpStreamPosix>(settings, observer);
}

}  // namespace pf
