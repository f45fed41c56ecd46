// The serial port on POSIX systems: termios in raw 8N1 without flow control,
// a nonblocking descriptor waited on with poll() so that reads keep the same
// total and per-byte time-outs as on Windows, an exclusive lock so two driver
// instances cannot share a port, and line error counters where the system
// keeps them.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__linux__)
#  include <linux/serial.h>
#endif

#include "platform/pfSerial.h"

namespace pf {
namespace {

struct TSpeed {
  int Baud;
  speed_t Code;
};
const TSpeed kSpeeds[] = {
    {50, B50},         {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},       {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

bool SpeedCode(int baud, speed_t& code) {
  for (const auto& s : kSpeeds)
    if (s.Baud == baud) {
      code = s.Code;
      return true;
    }
  return false;
}

// errno values that mean the device is gone (unplugged, hung up): the
// descriptor is dropped so that the next operation opens the port again.
bool DeviceGone(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == EBADF || err == EPIPE; }

class TSerialPortPosix final : public TSerialPort {
 public:
  TSerialPortPosix(const TSerialSettings& settings, TSerialObserver& observer)
      : settings_(settings), observer_(observer) {
    name_ = settings.PortPath.empty() ? SerialFormat("/dev/ttyS%d", settings.PortNumber - 1) : settings.PortPath;
  }
  ~TSerialPortPosix() override { Close(); }

  const std::string& Name() const override { return name_; }
  bool IsOpen() const override { return fd_ >= 0; }
  const std::string& ErrorDetail() const override { return detail_; }

  bool Open() override {
    if (fd_ >= 0) return true;
    const char* flags = "O_RDWR|O_NOCTTY|O_NONBLOCK";
    Trace(SerialFormat("open(%s, %s)", name_.c_str(), flags));
    const int fd = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error(SerialFormat("open(%s, %s)", name_.c_str(), flags));
    fd_ = fd;
    // A busy port must fail here, not garble another instance's exchange.
    Trace("flock(LOCK_EX|LOCK_NB)");
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return OpenFailed("flock(LOCK_EX|LOCK_NB)");
    Trace("ioctl(TIOCEXCL)");
    if (::ioctl(fd_, TIOCEXCL) != 0) return OpenFailed("ioctl(TIOCEXCL)");
    speed_t speed;
    if (!SpeedCode(settings_.BaudRate, speed)) {
      errno = EINVAL;
      return OpenFailed(SerialFormat("cfsetspeed(%d): unsupported baud rate", settings_.BaudRate));
    }
    termios tio{};
    Trace("tcgetattr()");
    if (::tcgetattr(fd_, &tio) != 0) return OpenFailed("tcgetattr()");
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
    tio.c_cflag &= ~CRTSCTS;
#endif
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
      return OpenFailed(SerialFormat("cfsetspeed(%d)", settings_.BaudRate));
    const std::string dump = SettingsDump(tio);
    Trace(SerialFormat("tcsetattr(%s)", dump.c_str()));
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return OpenFailed(SerialFormat("tcsetattr(%s)", dump.c_str()));
    // tcsetattr succeeds when any one setting took; make sure the speed did.
    termios check{};
    if (::tcgetattr(fd_, &check) == 0 && ::cfgetospeed(&check) != speed) {
      errno = EINVAL;
      return OpenFailed(SerialFormat("tcsetattr(%s): baud rate %d not taken", dump.c_str(), settings_.BaudRate));
    }
    // The register needs neither line: both are cleared, as the Windows
    // port does through its settings. A device without modem lines (a
    // pseudo-terminal) refuses the request, which is of no consequence.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    Trace("ioctl(TIOCMBIC, DTR|RTS)");
    if (::ioctl(fd_, TIOCMBIC, &lines) != 0) Trace(SerialFormat("ioctl(TIOCMBIC): %s", std::strerror(errno)));
    countersKnown_ = ReadCounters(counters_);
    return true;
  }

  bool Purge() override {
    CheckLineErrors();
    Trace("tcflush(TCIOFLUSH)");
    if (::tcflush(fd_, TCIOFLUSH) != 0) return IoError("tcflush(TCIOFLUSH)");
    return true;
  }

  bool Read(uint8_t* buffer, int count, int totalMs, int intervalMs, int& readCount) override {
    readCount = 0;
    if (count <= 0) return true;
    CheckLineErrors();
    if (observer_.TraceEnabled()) Trace(SerialFormat("read(%d)", count));
    const int64_t start = PortClockMs();
    int64_t lastByte = start;
    while (readCount < count) {
      const int waitMs = ReadWaitMs(count, totalMs, intervalMs, start, lastByte, readCount, PortClockMs());
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, waitMs);
      if (r < 0) {
        if (errno == EINTR) continue;
        return ReadFailed("poll", count, buffer, readCount);
      }
      if (r == 0) break;  // time-out: the bytes so far are the result
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        if (!(p.revents & POLLIN)) {
          errno = (p.revents & POLLNVAL) ? EBADF : EIO;
          return ReadFailed("poll", count, buffer, readCount);
        }
      }
      const ssize_t n = ::read(fd_, buffer + readCount, static_cast<size_t>(count - readCount));
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return ReadFailed("read", count, buffer, readCount);
      }
      if (n == 0) {  // readable but nothing to read: the other side hung up
        errno = EIO;
        return ReadFailed("read", count, buffer, readCount);
      }
      readCount += static_cast<int>(n);
      lastByte = PortClockMs();
      if (totalMs < 0) break;
    }
    if (observer_.TraceEnabled()) Trace(SerialReadTrace(buffer, readCount));
    return true;
  }

  bool Write(std::string_view bytes, int timeoutMs, int& written) override {
    written = 0;
    CheckLineErrors();
    if (observer_.TraceEnabled())
      Trace(SerialFormat("write (%d) '%s'", static_cast<int>(bytes.size()), SerialHexDump(bytes).c_str()));
    const int64_t deadline = PortClockMs() + (timeoutMs > 0 ? timeoutMs : 0);
    while (static_cast<size_t>(written) < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - static_cast<size_t>(written));
      if (n > 0) {
        written += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        const int err = errno;
        std::string what = SerialFormat("write (%d) '%s'). Writed: %d", static_cast<int>(bytes.size()),
                                        SerialHexDump(bytes).c_str(), written);
        errno = err;
        return IoError(what);
      }
      int waitMs = -1;
      if (timeoutMs > 0) {
        waitMs = static_cast<int>(deadline - PortClockMs());
        if (waitMs <= 0) break;
      }
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, waitMs);
      if (r == 0) break;
      if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT)) {
        errno = EIO;
        return IoError(SerialFormat("write (%d) '%s'). Writed: %d", static_cast<int>(bytes.size()),
                                    SerialHexDump(bytes).c_str(), written));
      }
    }
    if (observer_.TraceEnabled()) Trace(SerialFormat("Writed:   (%d)", written));
    if (static_cast<size_t>(written) < bytes.size()) {
      errno = ETIMEDOUT;
      return Error(SerialFormat("write send %d bytes but sended %d", static_cast<int>(bytes.size()), written));
    }
    return true;
  }

  void Close() override {
    if (fd_ < 0) return;
    CheckLineErrors();
    Trace("close()");
    ::close(fd_);  // also releases the flock
    fd_ = -1;
  }

 private:
#if defined(__linux__)
  using TCounters = serial_icounter_struct;
#else
  struct TCounters {};
#endif

  bool ReadCounters(TCounters& c) {
#if defined(__linux__) && defined(TIOCGICOUNT)
    if (fd_ < 0) return false;
    return ::ioctl(fd_, TIOCGICOUNT, &c) == 0;
#else
    (void)c;
    return false;
#endif
  }

  // Line errors since the last check, as the Windows error mask; only where
  // the driver keeps counters (real UARTs; pseudo-terminals and most USB
  // adapters do not).
  void CheckLineErrors() {
    if (!countersKnown_ || fd_ < 0) return;
#if defined(__linux__)
    TCounters now{};
    Trace("ioctl(TIOCGICOUNT)");
    if (!ReadCounters(now)) return;
    uint32_t mask = 0;
    if (now.frame != counters_.frame) mask |= ceFrame;
    if (now.overrun != counters_.overrun) mask |= ceOverrun;
    if (now.parity != counters_.parity) mask |= ceRxParity;
    if (now.brk != counters_.brk) mask |= ceBreak;
    if (now.buf_overrun != counters_.buf_overrun) mask |= ceRxOver;
    counters_ = now;
    lastMask_ = mask;
    if (mask) observer_.LineErrors(CommErrorMaskText(mask));
#endif
  }

  void Trace(const std::string& text) {
    if (observer_.TraceEnabled()) observer_.Trace(text);
  }

  static std::string SettingsDump(const termios& t) {
    return SerialFormat("BaudRate: %u, c_iflag: %08X, c_oflag: %08X, c_cflag: %08X, c_lflag: %08X, VMIN: %d, VTIME: %d",
                        static_cast<unsigned>(::cfgetospeed(&t)), static_cast<unsigned>(t.c_iflag),
                        static_cast<unsigned>(t.c_oflag), static_cast<unsigned>(t.c_cflag),
                        static_cast<unsigned>(t.c_lflag), t.c_cc[VMIN], t.c_cc[VTIME]);
  }

  // Records a failed call: "<call> : Errno: <n> (<text>) ComErr: <mask>".
  bool Error(const std::string& call) {
    const int err = errno;
    detail_ = SerialFormat("%s : Errno: %d (%s) ComErr: %s", call.c_str(), err, std::strerror(err),
                           CommErrorMaskText(lastMask_).c_str());
    lastMask_ = 0;
    return false;
  }

  // A failed step of opening: the port is closed again so the next operation
  // retries the whole open (a half-configured port would talk at the wrong speed).
  bool OpenFailed(const std::string& call) {
    Error(call);
    ::close(fd_);
    fd_ = -1;
    return false;
  }

  bool IoError(const std::string& call) {
    const int err = errno;
    Error(call);
    if (DeviceGone(err)) {
      Trace("close()");
      ::close(fd_);
      fd_ = -1;
    }
    return false;
  }

  bool ReadFailed(const char* call, int count, const uint8_t* buffer, int readCount) {
    const int err = errno;
    std::string what = SerialFormat(
        "%s(%d). Readed: (%d) '%s'", call, count, readCount,
        SerialHexDump(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(readCount))).c_str());
    errno = err;
    return IoError(what);
  }

  TSerialSettings settings_;
  TSerialObserver& observer_;
  std::string name_;
  std::string detail_;
  int fd_ = -1;
  TCounters counters_{};
  bool countersKnown_ = false;
  uint32_t lastMask_ = 0;
};

}  // namespace

std::unique_ptr<TSerialPort> CreateSerialPort(const TSerialSettings& settings, TSerialObserver& observer) {
  if (IsTcpPath(settings.PortPath)) return CreateTcpStream(settings, observer);
  return std::make_unique<TSerialPortPosix>(settings, observer);
}

}  // namespace pf
