#include "sim/simLine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace sim {

namespace {

// A paced line hands its bytes over the way a serial adapter does: none
// before its time on the line, and those whose time has come within one
// quantum in a single write. Writing each byte on its own would wake the
// simulator, the pty's flush and the host once per byte; eight paced lines
// on a small machine then wait for the processor instead of for the line.
constexpr auto kLineQuantum = std::chrono::milliseconds(1);

}  // namespace

TLine::TLine(TLineConfig config) : Config(std::move(config)) {}

bool TLine::Fail(const std::string& what, std::string* error) {
  if (error) *error = what + ": " + std::strerror(errno);
  Close();
  return false;
}

void TLine::SetDevice(std::string path) {
  std::lock_guard<std::mutex> lock(NamesMu);
  DevicePath = std::move(path);
}

std::string TLine::Device() const {
  std::lock_guard<std::mutex> lock(NamesMu);
  return DevicePath;
}

std::string TLine::Link() const {
  std::lock_guard<std::mutex> lock(NamesMu);
  return LinkPlaced;
}

bool TLine::Present() const { return Master >= 0 || Listener >= 0; }

bool TLine::Open(std::string* error) { return Tcp() ? OpenListener(error) : OpenPty(error); }

bool TLine::OpenPty(std::string* error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return Fail("posix_openpt", error);
  Master = master;
  if (grantpt(Master) != 0 || unlockpt(Master) != 0) return Fail("grantpt/unlockpt", error);
  char name[128];
  if (ptsname_r(Master, name, sizeof name) != 0) return Fail("ptsname", error);
  SlaveHold = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (SlaveHold < 0) return Fail(std::string("open ") + name, error);
  // A register for a service that runs as its own user: the terminal is
  // root's and 0600 otherwise, and the service gets "Permission denied".
  if (Config.PtyGroup >= 0 &&
      (fchown(SlaveHold, static_cast<uid_t>(-1), static_cast<gid_t>(Config.PtyGroup)) != 0 ||
       fchmod(SlaveHold, 0660) != 0))
    return Fail(std::string("give ") + name + " to group " + std::to_string(Config.PtyGroup), error);
  termios tio{};
  if (tcgetattr(SlaveHold, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(SlaveHold, TCSANOW, &tio);
  }
  fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
  SetDevice(name);
  return true;
}

bool TLine::OpenListener(std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(BoundPort ? BoundPort : Config.TcpPort));
  if (inet_pton(AF_INET, Config.TcpHost.c_str(), &addr.sin_addr) != 1) {
    errno = EINVAL;
    return Fail("listen address " + Config.TcpHost + " (an IPv4 address)", error);
  }
  Listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Listener < 0) return Fail("socket", error);
  const int one = 1;
  setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(Listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return Fail("bind " + Config.TcpHost + ":" + std::to_string(ntohs(addr.sin_port)), error);
  if (listen(Listener, 4) != 0) return Fail("listen", error);
  socklen_t len = sizeof addr;
  getsockname(Listener, reinterpret_cast<sockaddr*>(&addr), &len);
  BoundPort = ntohs(addr.sin_port);
  SetDevice("tcp://" + Config.TcpHost + ":" + std::to_string(BoundPort));
  return true;
}

bool TLine::Accept() {
  const int client = accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client < 0) return false;
  // A device server serves the newest connection: the old one is dropped.
  if (Master >= 0) close(Master);
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Master = client;
  return true;
}

void TLine::DropClient() {
  if (Master >= 0) close(Master);
  Master = -1;
}

ssize_t TLine::Read(uint8_t* bytes, size_t size) {
  return Tcp() ? recv(Master, bytes, size, 0) : read(Master, bytes, size);
}

ssize_t TLine::Write(const char* bytes, size_t count) {
  if (Master < 0) return static_cast<ssize_t>(count);  // no client: the bytes go nowhere
  // A client gone mid-answer must not end the simulator with SIGPIPE.
  return Tcp() ? send(Master, bytes, count, MSG_NOSIGNAL) : write(Master, bytes, count);
}

void TLine::Close() {
  for (int* fd : {&Master, &SlaveHold, &Listener}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool TLine::PlaceLink(std::string* error) {
  std::lock_guard<std::mutex> lock(NamesMu);
  struct stat st {};
  if (lstat(Config.LinkPath.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      if (error) *error = "link " + Config.LinkPath + ": a file that is not a link is in the way";
      return false;
    }
    unlink(Config.LinkPath.c_str());  // a stale link of an earlier run
  }
  if (symlink(DevicePath.c_str(), Config.LinkPath.c_str()) != 0) {
    if (error) *error = "symlink " + Config.LinkPath + ": " + std::strerror(errno);
    return false;
  }
  LinkPlaced = Config.LinkPath;
  return true;
}

void TLine::RemoveLink() {
  std::lock_guard<std::mutex> lock(NamesMu);
  if (LinkPlaced.empty()) return;
  char target[256];
  ssize_t n = readlink(LinkPlaced.c_str(), target, sizeof target - 1);
  if (n >= 0 && std::string(target, static_cast<size_t>(n)) == DevicePath)
    unlink(LinkPlaced.c_str());  // only our own link
  LinkPlaced.clear();
}

// The client's line speed is the slave side's setting, which the master
// side reads back; bytes sent at another speed than ListenBaud are noise.
bool TLine::HearsLineSpeed() const {
  if (Config.ListenBaud <= 0) return true;
  static const std::pair<speed_t, int> kSpeeds[] = {{B1200, 1200},   {B2400, 2400},     {B4800, 4800},
                                                    {B9600, 9600},   {B19200, 19200},   {B38400, 38400},
                                                    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  termios tio{};
  if (tcgetattr(Master, &tio) != 0) return true;
  const speed_t speed = cfgetispeed(&tio);
  for (const auto& [code, baud] : kSpeeds)
    if (code == speed) return baud == Config.ListenBaud;
  return false;
}

void TLine::Send(const std::string& bytes, int baud, const std::atomic<bool>& stop) {
  const auto start = std::chrono::steady_clock::now();
  // Byte k leaves k byte times (10 bits each) after the first.
  const auto leaves = [&](size_t k) {
    return start + std::chrono::nanoseconds(static_cast<int64_t>(k) * 10 * 1000000000 / baud);
  };
  auto lastWrite = start - kLineQuantum;
  size_t done = 0;
  while (done < bytes.size() && !stop) {
    size_t chunk = bytes.size() - done;
    if (baud > 0) {
      // Wait for the next byte's time, but a quantum after the last write;
      // the last byte of all still leaves at its own time.
      const auto wake = std::min(leaves(bytes.size() - 1), std::max(leaves(done), lastWrite + kLineQuantum));
      std::this_thread::sleep_until(wake);
      const auto now = std::chrono::steady_clock::now();
      size_t end = done + 1;
      while (end < bytes.size() && leaves(end) <= now) ++end;
      chunk = end - done;
      lastWrite = now;
    }
    ssize_t n = Write(bytes.data() + done, chunk);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    pollfd p{Master, POLLOUT, 0};
    poll(&p, 1, 50);  // the client is not reading: wait, but keep an ear on Stop
  }
}

}  // namespace sim
