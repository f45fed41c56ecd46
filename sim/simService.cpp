#include "sim/simService.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

TLineConfig LineConfigOf(const TConfig& config) {
  return {config.TcpPort, config.TcpHost, config.LinkPath, config.ListenBaud, config.PtyGroup};
}

// A damaged or foreign request is refused with this code, not executed and
// not remembered; 0 for a request the register hears.
uint8_t RefusalOf(const TRequest& request, const std::string& password) {
  if (!request.ChecksumOk) return 0x07;
  if (request.Command < 0) return 0x02;
  if (request.Password != password) return 0x06;
  return 0;
}

// The bytes an answer goes out as, once the plan's faults have touched them;
// empty when the plan sends nothing.
std::string FrameBytes(const TRequest& request, const TFaultPlan& plan, const std::string& answer) {
  if (plan.SendsNothing()) return {};
  const std::string frame = plan.BadChecksum ? WithBadChecksum(answer) : answer;
  std::string out = plan.Stray;
  if (plan.WrongId) {
    const uint8_t other = request.PacketId <= 0x20 ? 0xF0 : static_cast<uint8_t>(request.PacketId - 1);
    out += WithPacketId(answer, other);
    if (plan.FollowWithCorrect) out += frame;
  } else {
    out += frame;
  }
  return out;
}

bool CarriesExtended(uint8_t error) { return error == 0x01 || error == 0x03; }

}  // namespace

TSimulator::TImpl::TImpl(TConfig config)
    : Config(std::move(config)),
      State(Config.Register),
      Register(
          State, [this](const std::string& line) { Tape.Print(line); }, Config.ExtendedErrorText),
      Tape(Config.TapeLimit),
      Baud(Config.LineBaud),
      PaceInput(Config.PaceInput),
      Line(LineConfigOf(Config)),
      Reader(Config.FrameGapMs) {}

bool TSimulator::TImpl::Open(std::string* error) {
  if (Line.Tcp() && !Config.LinkPath.empty()) {
    if (error) *error = "a link names a terminal device; a TCP register has none";
    return false;
  }
  if (!Line.Open(error)) return false;
  if (pipe2(Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    Close();
    return false;
  }
  if ((!Config.LinkPath.empty() && !Line.PlaceLink(error)) || !Tape.Open(Config.TapePath, error)) {
    Close();
    return false;
  }
  return true;
}

void TSimulator::TImpl::Close() {
  Line.RemoveLink();
  Line.Close();
  for (int* fd : {&Wake[0], &Wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  Tape.Close();
}

void TSimulator::TImpl::Send(const std::string& bytes) {
  int baud;
  {
    std::lock_guard<std::mutex> lock(Mu);
    baud = Baud;
    Counters.BytesOut += static_cast<int64_t>(bytes.size());
  }
  Line.Send(bytes, baud, StopFlag);
}

// ------------------------------------------------------------ the loop ---

int TSimulator::TImpl::Wakeups(int64_t now, int timeout) {
  bool reboot = false, reopen = false;
  {
    std::lock_guard<std::mutex> lock(Mu);
    if (PowerOff && now >= PowerOnAtMs) {
      PowerOff = false;
      reboot = true;
      Register.PowerCycle();
    } else if (PowerOff) {
      timeout = static_cast<int>(std::min<int64_t>(timeout, PowerOnAtMs - now));
    }
    if (LineDown && now >= LineBackAtMs) {
      reopen = true;
    } else if (LineDown) {
      timeout = static_cast<int>(std::min<int64_t>(timeout, LineBackAtMs - now));
    }
  }
  if (reboot) {
    Reader.Reset();
    LastRequest.clear();  // the stored answer was in memory the power took
    LastAnswer.clear();
  }
  if (reopen) {
    // Back on a new pty pair; the link, when there is one, follows it.
    if (Line.Open(nullptr) && !Config.LinkPath.empty()) Line.PlaceLink(nullptr);
    std::lock_guard<std::mutex> lock(Mu);
    LineDown = false;
  }
  return timeout;
}

void TSimulator::TImpl::Run() {
  while (!StopFlag) {
    const int64_t now = NowMs();
    int timeout = Wakeups(now, 100);
    if (Pending) {
      if (now >= Pending->first) {
        std::string bytes = std::move(Pending->second);
        Pending.reset();
        Send(bytes);
        continue;
      }
      timeout = static_cast<int>(std::min<int64_t>(timeout, Pending->first - now));
    }
    // poll passes over a descriptor of -1 (no TCP client, no listener).
    pollfd fds[3] = {{Line.Fd(), POLLIN, 0}, {Wake[0], POLLIN, 0}, {Line.ListenFd(), POLLIN, 0}};
    int r = poll(fds, 3, std::max(timeout, 1));
    if (r < 0 && errno != EINTR) break;
    if ((fds[2].revents & POLLIN) && Line.Accept()) Reader.Reset();
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (read(Wake[0], drain, sizeof drain) > 0) {
      }
    }
    // A TCP client that hung up is readable too: its read gives 0. (Accept
    // may have just replaced the descriptor polled.)
    const short readable = Line.Tcp() ? (POLLIN | POLLHUP | POLLERR) : POLLIN;
    if (fds[0].fd == Line.Fd() && (fds[0].revents & readable)) {
      Hear();
    } else if (!Line.Tcp() && (fds[0].revents & (POLLHUP | POLLERR))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // no client on the slave side
    }
  }
}

void TSimulator::TImpl::Hear() {
  uint8_t buf[512];
  const ssize_t n = Line.Read(buf, sizeof buf);
  if (Line.Tcp() && (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))) {
    Line.DropClient();  // the client closed its end: wait for the next one
    Reader.Reset();
  }
  if (n > 0 && !Line.HearsLineSpeed()) {
    std::lock_guard<std::mutex> lock(Mu);
    Counters.BytesIn += n;
    return;
  }
  for (ssize_t i = 0; i < n && !StopFlag; ++i) OnByte(buf[i], NowMs());
}

void TSimulator::TImpl::OnByte(uint8_t byte, int64_t now) {
  bool idleAck;
  {
    std::lock_guard<std::mutex> lock(Mu);
    ++Counters.BytesIn;
    if (PowerOff) return;  // a dead register hears nothing
    idleAck = Config.IdleEnq == TIdleEnq::Ack;
  }
  TWireEvent event = Reader.Feed(byte, now);
  if (event == TWireEvent::Dropped) {
    std::lock_guard<std::mutex> lock(Mu);
    ++Counters.BadFrames;
  }
  if (event == TWireEvent::Enq) {
    bool ack = Pending.has_value() || idleAck;  // busy or idle but alive
    {
      std::lock_guard<std::mutex> lock(Mu);
      ++Counters.Enq;
      if (ack) ++Counters.Ack;
    }
    if (ack) Send(std::string(1, static_cast<char>(kAck)));
  } else if (event == TWireEvent::Frame) {
    OnRequest(Reader.Take(), now);
  }
}

// ---------------------------------------------------------- a request ---

// Take the request, answer it, apply the fault plan, frame the bytes; then
// deliver them, without the lock.
void TSimulator::TImpl::OnRequest(const TRequest& request, int64_t now) {
  std::string bytes;
  TFaultPlan plan;
  {
    std::lock_guard<std::mutex> lock(Mu);
    TJournalEntry entry = TakeRequest(request, now);
    if (RefusalOf(request, State.Password) == 0) plan = TakeFaultPlan(Faults, request.Command);
    const TAnswer answer = AnswerRequest(request, plan, entry);
    ApplyFaultPlan(plan, now);
    bytes = FrameBytes(request, plan, answer.Frame);
    Record(std::move(entry), answer, plan, bytes);
  }
  Deliver(request, bytes, plan.DelayMs, now);
}

TJournalEntry TSimulator::TImpl::TakeRequest(const TRequest& request, int64_t now) {
  ++Counters.Requests;
  TJournalEntry e;
  e.TimeMs = now;
  e.PacketId = request.PacketId;
  e.Command = static_cast<uint8_t>(request.Command < 0 ? 0xFF : request.Command);
  e.Fields = request.Fields;
  e.RawRequest = request.Raw;
  return e;
}

TSimulator::TImpl::TAnswer TSimulator::TImpl::AnswerRequest(const TRequest& request, const TFaultPlan& plan,
                                                            TJournalEntry& entry) {
  TAnswer a;
  if (const uint8_t refusal = RefusalOf(request, State.Password)) {
    if (!request.ChecksumOk) ++Counters.BadFrames;
    a.Reply.Error = refusal;
    a.Frame = BuildAnswer(request.PacketId, request.CommandText, refusal, {});
    return a;
  }
  // Nothing arrived as far as the register knows: no answer, nothing remembered.
  if (plan.Lost) return a;
  if (request.Raw == LastRequest && !LastAnswer.empty()) {
    // The host lost our answer and asks again: the same answer, nothing done twice.
    entry.Repeated = true;
    return {LastReply, LastAnswer};
  }
  if (plan.PowerLoss && !plan.ExecuteFirst) return a;  // the power went before the register acted
  if (plan.Refuse) {
    a.Reply.Error = plan.Error;
    a.Reply.Extended = plan.Extended;
    if (CarriesExtended(plan.Error)) State.ExtendedError = plan.Extended;
  } else {
    a.Reply = Register.Execute(static_cast<uint8_t>(request.Command), request.Fields);
    entry.Executed = true;
  }
  a.Frame = BuildAnswer(request.PacketId, request.CommandText, a.Reply.Error, a.Reply.Fields);
  LastRequest = request.Raw;
  LastAnswer = a.Frame;
  LastReply = a.Reply;
  return a;
}

void TSimulator::TImpl::ApplyFaultPlan(const TFaultPlan& plan, int64_t now) {
  if (plan.PowerLoss) {
    // The line goes dead; the FN keeps what it stored, the rest is lost at the reboot.
    PowerOff = true;
    PowerOnAtMs = now + plan.PowerMs;
    Pending.reset();
    if (plan.HangUp) {
      LineDown = true;
      LineBackAtMs = PowerOnAtMs;
    }
  } else if (plan.Vanish) {
    // The port goes away (its device node with it) and comes back as a new one.
    LineDown = true;
    LineBackAtMs = now + plan.VanishMs;
    Pending.reset();
  }
}

void TSimulator::TImpl::Record(TJournalEntry entry, const TAnswer& answer, const TFaultPlan& plan,
                               const std::string& sent) {
  entry.Error = answer.Reply.Error;
  entry.Extended = CarriesExtended(answer.Reply.Error) ? answer.Reply.Extended : 0;
  entry.Answer = answer.Reply.Fields;
  entry.Fault = plan.Applied;
  entry.RawAnswer = sent;
  Entries.push_back(std::move(entry));
  if (Config.JournalLimit && Entries.size() > Config.JournalLimit) Entries.pop_front();
  JournalGrew.notify_all();
}

void TSimulator::TImpl::Deliver(const TRequest& request, const std::string& bytes, int64_t delayMs, int64_t now) {
  bool hangUpNow;
  {
    std::lock_guard<std::mutex> lock(Mu);
    hangUpNow = LineDown && Line.Present();
  }
  if (hangUpNow) {
    // The path goes first: once the line is closed its terminal number is
    // free for any other terminal, and the host must not reach that one.
    Line.RemoveLink();  // gone until the port is back
    Line.Close();       // the host's end sees the line drop
  }
  if (bytes.empty()) return;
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
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(static_cast<int64_t>(request.Raw.size()) * 10 * 1000000000 / baud));
  }
  if (delayMs > 0)
    Pending = std::make_pair(now + delayMs, bytes);
  else
    Send(bytes);
}

}  // namespace sim
