#include "sim/Simulator.h"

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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/simRegister.h"
#include "sim/simWire.h"

namespace sim {

// ---------------------------------------------------------------- faults ---

TFault TFault::Drop(int command) {
  TFault f;
  f.Kind = TFaultKind::DropAnswer;
  f.Command = command;
  return f;
}

TFault TFault::BadChecksum(int command) {
  TFault f;
  f.Kind = TFaultKind::CorruptChecksum;
  f.Command = command;
  return f;
}

TFault TFault::WrongId(int command, bool follow) {
  TFault f;
  f.Kind = TFaultKind::WrongPacketId;
  f.Command = command;
  f.FollowWithCorrect = follow;
  return f;
}

TFault TFault::Stray(std::string bytes, int command) {
  TFault f;
  f.Kind = TFaultKind::StrayBytes;
  f.Command = command;
  f.Bytes = std::move(bytes);
  return f;
}

TFault TFault::BusyFor(int ms, int command) {
  TFault f;
  f.Kind = TFaultKind::Busy;
  f.Command = command;
  f.DurationMs = ms;
  return f;
}

TFault TFault::Refuse(int command, uint8_t error, int extended) {
  TFault f;
  f.Kind = TFaultKind::DeviceError;
  f.Command = command;
  f.Error = error;
  f.Extended = extended;
  return f;
}

TFault TFault::PowerOff(int ms, int command, bool executeFirst) {
  TFault f;
  f.Kind = TFaultKind::PowerLoss;
  f.Command = command;
  f.DurationMs = ms;
  f.ExecuteFirst = executeFirst;
  return f;
}

TFault TFault::Vanish(int ms, int command) {
  TFault f;
  f.Kind = TFaultKind::PortVanish;
  f.Command = command;
  f.DurationMs = ms;
  return f;
}

TFault TFault::Lose(int command) {
  TFault f;
  f.Kind = TFaultKind::LoseRequest;
  f.Command = command;
  return f;
}

namespace {

// A paced line hands its bytes over the way a serial adapter does: none
// before its time on the line, and those whose time has come within one
// quantum in a single write. Writing each byte on its own would wake the
// simulator, the pty's flush and the host once per byte; eight paced lines
// on a small machine then wait for the processor instead of for the line.
constexpr auto kLineQuantum = std::chrono::milliseconds(1);

const char* FaultName(TFaultKind kind) {
  switch (kind) {
    case TFaultKind::DropAnswer: return "drop";
    case TFaultKind::CorruptChecksum: return "checksum";
    case TFaultKind::WrongPacketId: return "wrong-id";
    case TFaultKind::StrayBytes: return "stray";
    case TFaultKind::Busy: return "busy";
    case TFaultKind::DeviceError: return "error";
    case TFaultKind::PowerLoss: return "power-loss";
    case TFaultKind::PortVanish: return "vanish";
    case TFaultKind::LoseRequest: return "lose";
  }
  return "";
}

std::string FieldUtf8(const std::vector<std::string>& fields, size_t n) {
  return n >= 1 && n <= fields.size() ? ToUtf8(fields[n - 1]) : std::string();
}

}  // namespace

std::string TJournalEntry::Field(size_t n) const { return FieldUtf8(Fields, n); }

std::string TJournalEntry::AnswerField(size_t n) const { return FieldUtf8(Answer, n); }

// ------------------------------------------------------------------ impl ---

struct TSimulator::TImpl {
  TConfig Config;

  mutable std::mutex Mu;
  mutable std::condition_variable JournalGrew;
  TRegisterState State;
  TRegister Register;
  std::deque<TJournalEntry> Entries;
  std::deque<std::string> TapeLines;
  std::vector<TFault> Faults;
  TLineStats Line;
  int Baud = 0;
  bool PaceInput = false;
  bool PowerOff = false;      // guarded by Mu: the line is dead
  int64_t PowerOnAtMs = 0;
  bool LineDown = false;      // guarded by Mu: the pty is closed and the link removed
  int64_t LineBackAtMs = 0;   // when a new pty opens

  int Master = -1;            // the pty's master side, or the TCP client's connection (-1: none)
  int SlaveHold = -1;         // keeps the slave side alive while no client has it open
  int Listener = -1;          // TCP: the listening socket
  int BoundPort = 0;          // TCP: the port listened on (kept when the port comes back)
  int Wake[2] = {-1, -1};
  std::string Device;
  std::string Link;
  FILE* TapeFile = nullptr;
  bool TapeOwned = false;
  std::thread Thread;
  std::atomic<bool> StopFlag{false};
  bool Started = false;
  std::chrono::steady_clock::time_point T0 = std::chrono::steady_clock::now();

  // Service-thread state.
  TFrameReader Reader;
  std::string LastRequest;    // raw bytes of the last executed request
  std::string LastAnswer;     // its answer frame
  TReply LastReply;
  std::optional<std::pair<int64_t, std::string>> Pending;  // answer held back (busy): due time, bytes

  explicit TImpl(TConfig config)
      : Config(std::move(config)),
        State(Config.Register),
        Register(State, [this](const std::string& line) { PrintLine(line); }, Config.ExtendedErrorText),
        Baud(Config.LineBaud),
        PaceInput(Config.PaceInput),
        Reader(Config.FrameGapMs) {}

  std::string LinkPath() const {
    std::lock_guard<std::mutex> lock(Mu);
    return Link;
  }

  int64_t NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - T0).count();
  }

  // Called by the register with Mu held.
  void PrintLine(const std::string& line) {
    TapeLines.push_back(line);
    if (Config.TapeLimit && TapeLines.size() > Config.TapeLimit) TapeLines.pop_front();
    if (TapeFile) {
      std::fputs(line.c_str(), TapeFile);
      std::fputc('\n', TapeFile);
      std::fflush(TapeFile);
    }
  }

  bool Open(std::string* error);       // line, wake pipe, link, tape file
  void Close();
  bool Tcp() const { return Config.TcpPort >= 0; }
  bool OpenLine(std::string* error);   // a new pty pair in raw mode, or the TCP listener
  bool OpenListener(std::string* error);
  void Accept();                       // TCP: a new client takes the line over
  void DropClient();                   // TCP: the client went away
  ssize_t WriteLine(const char* bytes, size_t count);
  void CloseLine();
  bool PlaceLink(std::string* error);  // the user's symbolic link to the current device
  void RemoveLink();
  void Run();
  bool HearsLineSpeed() const;        // the client's line is at ListenBaud (or any will do)
  void OnByte(uint8_t byte, int64_t now);
  void OnRequest(TRequest request, int64_t now);
  void Send(const std::string& bytes);
};

bool TSimulator::TImpl::OpenLine(std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    CloseLine();
    return false;
  };
  if (Tcp()) return OpenListener(error);
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return fail("posix_openpt");
  Master = master;
  if (grantpt(Master) != 0 || unlockpt(Master) != 0) return fail("grantpt/unlockpt");
  char name[128];
  if (ptsname_r(Master, name, sizeof name) != 0) return fail("ptsname");
  SlaveHold = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (SlaveHold < 0) return fail(std::string("open ") + name);
  termios tio{};
  if (tcgetattr(SlaveHold, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(SlaveHold, TCSANOW, &tio);
  }
  fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
  std::lock_guard<std::mutex> lock(Mu);
  Device = name;
  return true;
}

bool TSimulator::TImpl::OpenListener(std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    CloseLine();
    return false;
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(BoundPort ? BoundPort : Config.TcpPort));
  if (inet_pton(AF_INET, Config.TcpHost.c_str(), &addr.sin_addr) != 1) {
    errno = EINVAL;
    return fail("listen address " + Config.TcpHost + " (an IPv4 address)");
  }
  Listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Listener < 0) return fail("socket");
  const int one = 1;
  setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(Listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail("bind " + Config.TcpHost + ":" + std::to_string(ntohs(addr.sin_port)));
  if (listen(Listener, 4) != 0) return fail("listen");
  socklen_t len = sizeof addr;
  getsockname(Listener, reinterpret_cast<sockaddr*>(&addr), &len);
  BoundPort = ntohs(addr.sin_port);
  std::lock_guard<std::mutex> lock(Mu);
  Device = "tcp://" + Config.TcpHost + ":" + std::to_string(BoundPort);
  return true;
}

void TSimulator::TImpl::Accept() {
  const int client = accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client < 0) return;
  // A device server serves the newest connection: the old one is dropped.
  if (Master >= 0) close(Master);
  Reader.Reset();
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::lock_guard<std::mutex> lock(Mu);
  Master = client;
}

void TSimulator::TImpl::DropClient() {
  std::lock_guard<std::mutex> lock(Mu);
  if (Master >= 0) close(Master);
  Master = -1;
}

ssize_t TSimulator::TImpl::WriteLine(const char* bytes, size_t count) {
  if (Master < 0) return ssize_t(count);  // no client: the bytes go nowhere
  // A client gone mid-answer must not end the simulator with SIGPIPE.
  return Tcp() ? send(Master, bytes, count, MSG_NOSIGNAL) : write(Master, bytes, count);
}

void TSimulator::TImpl::CloseLine() {
  for (int* fd : {&Master, &SlaveHold, &Listener}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool TSimulator::TImpl::PlaceLink(std::string* error) {
  std::lock_guard<std::mutex> lock(Mu);
  struct stat st{};
  if (lstat(Config.LinkPath.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      if (error) *error = "link " + Config.LinkPath + ": a file that is not a link is in the way";
      return false;
    }
    unlink(Config.LinkPath.c_str());  // a stale link of an earlier run
  }
  if (symlink(Device.c_str(), Config.LinkPath.c_str()) != 0) {
    if (error) *error = "symlink " + Config.LinkPath + ": " + std::strerror(errno);
    return false;
  }
  Link = Config.LinkPath;
  return true;
}

void TSimulator::TImpl::RemoveLink() {
  std::lock_guard<std::mutex> lock(Mu);
  if (Link.empty()) return;
  char target[256];
  ssize_t n = readlink(Link.c_str(), target, sizeof target - 1);
  if (n >= 0 && std::string(target, size_t(n)) == Device) unlink(Link.c_str());  // only our own link
  Link.clear();
}

bool TSimulator::TImpl::Open(std::string* error) {
  if (Tcp() && !Config.LinkPath.empty()) {
    if (error) *error = "a link names a terminal device; a TCP register has none";
    return false;
  }
  if (!OpenLine(error)) return false;
  if (pipe2(Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    Close();
    return false;
  }
  if (!Config.LinkPath.empty() && !PlaceLink(error)) {
    Close();
    return false;
  }
  if (Config.TapePath == "-") {
    TapeFile = stdout;
  } else if (!Config.TapePath.empty()) {
    TapeFile = std::fopen(Config.TapePath.c_str(), "a");
    if (!TapeFile) {
      if (error) *error = "tape " + Config.TapePath + ": " + std::strerror(errno);
      Close();
      return false;
    }
    TapeOwned = true;
  }
  return true;
}

void TSimulator::TImpl::Close() {
  RemoveLink();
  CloseLine();
  for (int* fd : {&Wake[0], &Wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (TapeFile && TapeOwned) std::fclose(TapeFile);
  TapeFile = nullptr;
  TapeOwned = false;
}

void TSimulator::TImpl::Send(const std::string& bytes) {
  int baud;
  {
    std::lock_guard<std::mutex> lock(Mu);
    baud = Baud;
    Line.BytesOut += int64_t(bytes.size());
  }
  const auto start = std::chrono::steady_clock::now();
  // Byte k leaves k byte times (10 bits each) after the first.
  const auto leaves = [&](size_t k) {
    return start + std::chrono::nanoseconds(int64_t(k) * 10 * 1000000000 / baud);
  };
  auto lastWrite = start - kLineQuantum;
  size_t done = 0;
  while (done < bytes.size() && !StopFlag) {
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
    ssize_t n = WriteLine(bytes.data() + done, chunk);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    pollfd p{Master, POLLOUT, 0};
    poll(&p, 1, 50);  // the client is not reading: wait, but keep an ear on Stop
  }
}

void TSimulator::TImpl::Run() {
  while (!StopFlag) {
    int64_t now = NowMs();
    int timeout = 100;
    bool reboot = false, reopen = false;
    {
      std::lock_guard<std::mutex> lock(Mu);
      if (PowerOff && now >= PowerOnAtMs) {
        PowerOff = false;
        reboot = true;
        Register.PowerCycle();
      } else if (PowerOff) {
        timeout = int(std::min<int64_t>(timeout, PowerOnAtMs - now));
      }
      if (LineDown && now >= LineBackAtMs) {
        reopen = true;
      } else if (LineDown) {
        timeout = int(std::min<int64_t>(timeout, LineBackAtMs - now));
      }
    }
    if (reboot) {
      Reader.Reset();
      LastRequest.clear();  // the stored answer was in memory the power took
      LastAnswer.clear();
    }
    if (reopen) {
      // Back on a new pty pair; the link, when there is one, follows it.
      if (OpenLine(nullptr) && !Config.LinkPath.empty()) PlaceLink(nullptr);
      std::lock_guard<std::mutex> lock(Mu);
      LineDown = false;
    }
    if (Pending) {
      if (now >= Pending->first) {
        std::string bytes = std::move(Pending->second);
        Pending.reset();
        Send(bytes);
        continue;
      }
      timeout = int(std::min<int64_t>(timeout, Pending->first - now));
    }
    // poll passes over a descriptor of -1 (no TCP client, no listener).
    pollfd fds[3] = {{Master, POLLIN, 0}, {Wake[0], POLLIN, 0}, {Listener, POLLIN, 0}};
    int r = poll(fds, 3, std::max(timeout, 1));
    if (r < 0 && errno != EINTR) break;
    if (fds[2].revents & POLLIN) Accept();
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (read(Wake[0], drain, sizeof drain) > 0) {
      }
    }
    // A TCP client that hung up is readable too: its read gives 0. (Accept
    // may have just replaced the descriptor polled.)
    const short readable = Tcp() ? (POLLIN | POLLHUP | POLLERR) : POLLIN;
    if (fds[0].fd == Master && (fds[0].revents & readable)) {
      uint8_t buf[512];
      ssize_t n = Tcp() ? recv(Master, buf, sizeof buf, 0) : read(Master, buf, sizeof buf);
      if (Tcp() && (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))) {
        DropClient();  // the client closed its end: wait for the next one
        Reader.Reset();
      }
      if (n > 0 && !HearsLineSpeed()) {
        std::lock_guard<std::mutex> lock(Mu);
        Line.BytesIn += n;
        continue;
      }
      for (ssize_t i = 0; i < n && !StopFlag; ++i) OnByte(buf[i], NowMs());
    } else if (!Tcp() && (fds[0].revents & (POLLHUP | POLLERR))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // no client on the slave side
    }
  }
}

// The client's line speed is the slave side's setting, which the master
// side reads back; bytes sent at another speed than ListenBaud are noise.
bool TSimulator::TImpl::HearsLineSpeed() const {
  if (Config.ListenBaud <= 0) return true;
  static const std::pair<speed_t, int> kSpeeds[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},
                                                    {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
                                                    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  termios tio{};
  if (tcgetattr(Master, &tio) != 0) return true;
  const speed_t speed = cfgetispeed(&tio);
  for (const auto& [code, baud] : kSpeeds)
    if (code == speed) return baud == Config.ListenBaud;
  return false;
}

void TSimulator::TImpl::OnByte(uint8_t byte, int64_t now) {
  bool idleAck;
  {
    std::lock_guard<std::mutex> lock(Mu);
    ++Line.BytesIn;
    if (PowerOff) return;  // a dead register hears nothing
    idleAck = Config.IdleEnq == TIdleEnq::Ack;
  }
  TWireEvent event = Reader.Feed(byte, now);
  if (event == TWireEvent::Dropped) {
    std::lock_guard<std::mutex> lock(Mu);
    ++Line.BadFrames;
  }
  if (event == TWireEvent::Enq) {
    bool ack = Pending.has_value() || idleAck;  // busy or idle but alive
    {
      std::lock_guard<std::mutex> lock(Mu);
      ++Line.Enq;
      if (ack) ++Line.Ack;
    }
    if (ack) Send(std::string(1, char(kAck)));
  } else if (event == TWireEvent::Frame) {
    OnRequest(Reader.Take(), now);
  }
}

void TSimulator::TImpl::OnRequest(TRequest request, int64_t now) {
  std::string out;
  int64_t delayMs = 0;
  {
    std::lock_guard<std::mutex> lock(Mu);
    ++Line.Requests;
    TJournalEntry e;
    e.TimeMs = now;
    e.PacketId = request.PacketId;
    e.Command = uint8_t(request.Command < 0 ? 0xFF : request.Command);
    e.Fields = request.Fields;
    e.RawRequest = request.Raw;

    TReply reply;
    std::string answer;
    bool dropped = false, wrongId = false, follow = true, badSum = false, powerLoss = false, vanish = false;
    int vanishMs = 0;
    int powerMs = 0;
    bool hangUp = false;
    std::string stray, applied;
    auto note = [&](TFaultKind k) { applied += (applied.empty() ? "" : ",") + std::string(FaultName(k)); };

    if (!request.ChecksumOk || request.Command < 0 || request.Password != State.Password) {
      // A damaged or foreign request is refused and not remembered.
      if (!request.ChecksumOk) ++Line.BadFrames;
      reply.Error = !request.ChecksumOk ? 0x07 : request.Command < 0 ? 0x02 : 0x06;
      answer = BuildAnswer(request.PacketId, request.CommandText, reply.Error, {});
    } else {
      // Faults armed for this command, each used once per request.
      std::vector<TFault> hits;
      for (auto& f : Faults) {
        if (f.Times > 0 && (f.Command < 0 || f.Command == request.Command)) {
          if (f.Skip > 0) {
            --f.Skip;
            continue;
          }
          hits.push_back(f);
          --f.Times;
        }
      }
      Faults.erase(std::remove_if(Faults.begin(), Faults.end(), [](const TFault& f) { return f.Times <= 0; }),
                   Faults.end());
      const TFault* refuse = nullptr;
      const TFault* power = nullptr;
      for (const auto& f : hits) {
        note(f.Kind);
        switch (f.Kind) {
          case TFaultKind::DropAnswer: dropped = true; break;
          case TFaultKind::CorruptChecksum: badSum = true; break;
          case TFaultKind::WrongPacketId: wrongId = true; follow = f.FollowWithCorrect; break;
          case TFaultKind::StrayBytes: stray += f.Bytes; break;
          case TFaultKind::Busy: delayMs = std::max<int64_t>(delayMs, f.DurationMs); break;
          case TFaultKind::DeviceError: refuse = &f; break;
          case TFaultKind::PowerLoss: power = &f; break;
          case TFaultKind::PortVanish: vanish = true; vanishMs = std::max(vanishMs, f.DurationMs); break;
          case TFaultKind::LoseRequest: break;
        }
      }
      bool lost = false;
      for (const auto& f : hits) lost = lost || f.Kind == TFaultKind::LoseRequest;
      bool repeated = request.Raw == LastRequest && !LastAnswer.empty();
      if (lost) {
        // Nothing arrived as far as the register knows: no answer, nothing remembered.
        dropped = true;
      } else if (repeated) {
        // The host lost our answer and asks again: the same answer, nothing done twice.
        e.Repeated = true;
        reply = LastReply;
        answer = LastAnswer;
      } else if (power && !power->ExecuteFirst) {
        powerLoss = true;
      } else {
        if (refuse) {
          reply.Error = refuse->Error;
          reply.Extended = refuse->Extended;
          if (reply.Error == 0x01 || reply.Error == 0x03) State.ExtendedError = reply.Extended;
        } else {
          reply = Register.Execute(uint8_t(request.Command), request.Fields);
          e.Executed = true;
        }
        answer = BuildAnswer(request.PacketId, request.CommandText, reply.Error, reply.Fields);
        LastRequest = request.Raw;
        LastAnswer = answer;
        LastReply = reply;
      }
      if (power) {
        powerLoss = true;
        powerMs = power->DurationMs;
        hangUp = power->HangUp;
      }
    }
    e.Error = reply.Error;
    e.Extended = reply.Error == 0x01 || reply.Error == 0x03 ? reply.Extended : 0;
    e.Answer = reply.Fields;
    e.Fault = applied;

    if (powerLoss) {
      // The line goes dead; the FN keeps what it stored, the rest is lost at the reboot.
      PowerOff = true;
      PowerOnAtMs = now + powerMs;
      Pending.reset();
      if (hangUp) {
        LineDown = true;
        LineBackAtMs = PowerOnAtMs;
      }
    }
    if (vanish && !powerLoss) {
      // The port goes away (its device node with it) and comes back as a new one.
      LineDown = true;
      LineBackAtMs = now + vanishMs;
      Pending.reset();
    }
    if (!powerLoss && !dropped && !vanish) {
      std::string frame = badSum ? WithBadChecksum(answer) : answer;
      out = stray;
      if (wrongId) {
        uint8_t other = request.PacketId <= 0x20 ? 0xF0 : uint8_t(request.PacketId - 1);
        out += WithPacketId(answer, other);
        if (follow) out += frame;
      } else {
        out += frame;
      }
    }
    e.RawAnswer = out;
    Entries.push_back(std::move(e));
    if (Config.JournalLimit && Entries.size() > Config.JournalLimit) Entries.pop_front();
    JournalGrew.notify_all();
  }
  bool hangUpNow;
  {
    std::lock_guard<std::mutex> lock(Mu);
    hangUpNow = LineDown && (Master >= 0 || Listener >= 0);
  }
  if (hangUpNow) {
    // The path goes first: once the line is closed its terminal number is
    // free for any other terminal, and the host must not reach that one.
    RemoveLink();  // gone until the port is back
    CloseLine();   // the host's end sees the line drop
  }
  if (out.empty()) return;
  int baud;
  bool paceInput;
  {
    std::lock_guard<std::mutex> lock(Mu);
    baud = Baud;
    paceInput = PaceInput;
  }
  if (paceInput && baud > 0 && delayMs <= 0) {
    // The host wrote the request at once; on a real line its last byte
    // comes in only after the bytes' time on the line.
    std::this_thread::sleep_for(std::chrono::nanoseconds(int64_t(request.Raw.size()) * 10 * 1000000000 / baud));
  }
  if (delayMs > 0) Pending = std::make_pair(now + delayMs, out);
  else Send(out);
}

// -------------------------------------------------------------- TSimulator ---

TSimulator::TSimulator(TConfig config) : Impl(std::make_unique<TImpl>(std::move(config))) {}

TSimulator::~TSimulator() { Stop(); }

bool TSimulator::Start(std::string* error) {
  if (Impl->Started) return true;
  if (!Impl->Open(error)) return false;
  Impl->StopFlag = false;
  Impl->Started = true;
  Impl->Thread = std::thread([this] { Impl->Run(); });
  return true;
}

void TSimulator::Stop() {
  if (!Impl || !Impl->Started) return;
  Impl->StopFlag = true;
  if (Impl->Wake[1] >= 0) {
    char c = 1;
    (void)!write(Impl->Wake[1], &c, 1);
  }
  if (Impl->Thread.joinable()) Impl->Thread.join();
  Impl->Close();
  Impl->Started = false;
}

bool TSimulator::Running() const { return Impl->Started; }

std::string TSimulator::DevicePath() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->Device;
}

std::string TSimulator::LinkPath() const { return Impl->LinkPath(); }

TRegisterState TSimulator::State() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->State;
}

void TSimulator::Modify(const std::function<void(TRegisterState&)>& change) {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  change(Impl->State);
}

void TSimulator::SetPaper(TPaper paper) {
  Modify([paper](TRegisterState& s) { s.Paper = paper; });
}

void TSimulator::SetOfdQueue(int count, time_t oldest) {
  Modify([count, oldest](TRegisterState& s) {
    s.OfdCount = count;
    s.OfdOldest = oldest;
    s.OfdFirstDoc = count > 0 ? std::max(1, s.DocNumber - count + 1) : 0;
  });
}

void TSimulator::SetMarkingResult(const std::string& code, const TMarkingCheck& check) {
  Modify([&](TRegisterState& s) { s.MarkingResults[code] = check; });
}

void TSimulator::CloseDrawer() {
  Modify([](TRegisterState& s) { s.DrawerOpen = false; });
}

time_t TSimulator::Now() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->Register.Now();
}

void TSimulator::InjectFault(const TFault& fault) {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->Faults.push_back(fault);
}

void TSimulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->Faults.clear();
}

size_t TSimulator::PendingFaults() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->Faults.size();
}

void TSimulator::SetLineBaud(int baud) {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->Baud = baud < 0 ? 0 : baud;
}

void TSimulator::SetPaceInput(bool on) {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->PaceInput = on;
}

bool TSimulator::PoweredOn() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return !Impl->PowerOff;
}

bool TSimulator::PortPresent() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return !Impl->LineDown;
}

std::vector<TJournalEntry> TSimulator::Journal() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return {Impl->Entries.begin(), Impl->Entries.end()};
}

std::vector<TJournalEntry> TSimulator::Requests(uint8_t command) const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  std::vector<TJournalEntry> out;
  for (const auto& e : Impl->Entries)
    if (e.Command == command) out.push_back(e);
  return out;
}

void TSimulator::ClearJournal() {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->Entries.clear();
}

bool TSimulator::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(Impl->Mu);
  return Impl->JournalGrew.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return Impl->Entries.size() >= count; });
}

TLineStats TSimulator::Stats() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return Impl->Line;
}

std::vector<std::string> TSimulator::Tape() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  return {Impl->TapeLines.begin(), Impl->TapeLines.end()};
}

std::string TSimulator::TapeText() const {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  std::string text;
  for (const auto& line : Impl->TapeLines) text += line + "\n";
  return text;
}

void TSimulator::ClearTape() {
  std::lock_guard<std::mutex> lock(Impl->Mu);
  Impl->TapeLines.clear();
}

}  // namespace sim
