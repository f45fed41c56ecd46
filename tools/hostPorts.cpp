/*
 * Lists serial devices with their access rights, and probes a port for a register. ListPorts
 * describes what it finds without opening anything; ProbeTargets reduces that list and the user's
 * ports to one path per real device. ProbePort then takes the speeds in turn, each in a forked
 * child that runs the driver with its own log folder. The child's JSON reply comes back through a
 * pipe, while the parent watches the log to decide how long to wait and later reads the model and
 * FN number from it.
 */
#include "tools/hostPorts.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "hostkit/hkRecords.h"

namespace host {

namespace fs = std::filesystem;

namespace {

std::string ModeText(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : S_ISFIFO(mode) ? "p" : "-";
  const char* letters = "rwxrwxrwx";
  // Bit 8, the owner's read right, comes first and bit 0 last: 0660 on a character device gives
  // crw-rw----.
  for (int i = 0; i < 9; ++i) text += (mode >> (8 - i) & 1) ? letters[i] : '-';
  return text;
}

std::string UserName(uid_t uid) {
  struct passwd* p = getpwuid(uid);
  // An id without an account entry is shown as its number.
  return p ? p->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  struct group* g = getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

bool InGroup(gid_t gid) {
  // The effective group is checked separately because getgroups need not include it. A failed
  // getgroups returns -1, which max turns into an empty list.
  if (getegid() == gid) return true;
  gid_t groups[256];
  int n = getgroups(256, groups);
  return std::find(groups, groups + std::max(n, 0), gid) != groups + std::max(n, 0);
}

// A serial port the kernel lists but no UART is behind (most ttyS): the
// kernel's UART type 0. Read from /sys so that listing opens no port (an
// open raises the modem lines, which some devices take as a reset).
bool NoUart(const std::string& device) {
  std::ifstream type("/sys/class/tty/" + fs::path(device).filename().string() + "/type");
  int value = -1;
  // Only a type that was read and is 0 counts; a device without this file is not reported as
  // lacking a UART.
  return type >> value && value == 0;
}

TPortEntry Describe(const std::string& path, const std::string& kind) {
  TPortEntry e;
  e.Path = path;
  e.Kind = kind;
  struct stat ls {};
  // lstat looks at the link itself, where stat further down follows it. For a dangling link
  // realpath fails, so the text stored in the link is shown instead.
  if (lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real))
      e.Target = real;
    else {
      std::error_code ec;
      e.Target = fs::read_symlink(path, ec).string() + " (missing)";
    }
  }
  struct stat st {};
  // From here on Mode, Owner and Group describe the device, not the link. When stat fails they
  // stay empty, and PrintPort takes an empty Mode as the sign of that.
  if (stat(path.c_str(), &st) != 0) {
    e.Why = "the link leads nowhere";
    return e;
  }
  e.Mode = ModeText(st.st_mode);
  e.Owner = UserName(st.st_uid);
  e.Group = GroupName(st.st_gid);
  e.MayOpen = access(path.c_str(), R_OK | W_OK) == 0;
  if (!S_ISCHR(st.st_mode)) {
    e.Why = "not a device";
  } else if (!e.MayOpen) {
    // The group advice is given only where joining would help: the group has both read and write,
    // and the user is not in it.
    if ((st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP) && !InGroup(st.st_gid))
      e.Why = "you are not in the group " + e.Group + " (sudo usermod -aG " + e.Group + " $USER, then log in again)";
    else
      e.Why = "no read and write permission for you";
  } else if (kind == "ttyS" && NoUart(e.Target.empty() ? path : e.Target)) {
    e.Why = "no UART behind it";
  }
  return e;
}

std::vector<std::string> Sorted(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  // With the error code a missing folder gives an empty list instead of an exception, as on a
  // machine without serial/by-id.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    // An empty prefix accepts every name; otherwise something must follow it, so a bare ttyS is
    // left out.
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size())
      names.push_back(entry.path().string());
  }
  // ttyS2 before ttyS10.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Within one prefix a shorter name has the smaller number, so length is compared before
    // spelling.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

std::string Real(const std::string& path) {
  char real[PATH_MAX];
  // A path that cannot be resolved stands for itself, so ProbeTargets can still compare it with
  // others.
  return realpath(path.c_str(), real) ? std::string(real) : path;
}

std::string Seconds(int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log text of every file the child's driver wrote.
std::string LogText(const std::string& folder) {
  // WaitForChild calls this while the driver is still writing, so the text may end in the middle
  // of a line.
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".log") text += ReadAll(entry.path().string());
  return text;
}

// The value after `head` up to the end of its line (or `stop`).
std::string After(const std::string& text, const std::string& head, const std::string& stop = "\n") {
  size_t at = text.find(head);
  if (at == std::string::npos) return {};
  at += head.size();
  size_t end = text.find(stop, at);
  // Without a stop mark the value runs to the end of the text; trailing spaces and carriage
  // returns are then dropped.
  std::string value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return value;
}

// The FN number: the answer to the FN registration number query that the
// driver makes at start-up for its log ("1<FS>number<FS>").
std::string FnNumber(const std::string& log) {
  // The search narrows step by step: the query, the first matching reply after it, then that
  // reply's line alone, so a value is never taken from a later line. A line holding "]
  // 1<FS>123<FS>" gives 123.
  size_t at = log.find("(GetFNinfo)] C[1(");
  if (at == std::string::npos) return {};
  size_t answer = log.find("Recv RES[0x00", at);
  if (answer == std::string::npos) return {};
  size_t line = log.find('\n', answer);
  std::string value = After(log.substr(answer, line == std::string::npos ? std::string::npos : line - answer),
                            "] 1<FS>", "<FS>");
  return value;
}

// The child: starts a driver instance on the port at the speed, asks for the
// serial number, writes {"code","message","serial"} to `out`, ends.
[[noreturn]] void ProbeChild(const hostkit::TDriver& driver, const std::string& port, int speed,
                             const std::string& logs, int out) {
  // The log goes to the folder RunSpeed made for this child; the parent relies on it both for
  // timing and for the model and FN number.
  std::string params =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xmlConfig ProtocolVersion=\"32\"><Parameters>"
      "<LogLevel>3</LogLevel><PortPath>" +
      hostkit::XmlEscape(port) + "</PortPath><BaudRate>" + std::to_string(speed) + "</BaudRate><LogsFolderPath>" +
      hostkit::XmlEscape(logs) + "</LogsFolderPath></Parameters></xmlConfig>";
  std::vector<char> answer(XeloXmlAnswerSize, '\0');
  int32_t code = driver.InitXML(1, params.c_str(), nullptr, nullptr, answer.data());
  nlohmann::json result = {{"code", code}};
  XeloLogicError info{};
  driver.GetLastLogicError(1, &info);
  result["message"] = hostkit::ShortText(info.TextUtf8);
  if (code == 0) {
    XeloStatus status{};
    status.Size = sizeof status;
    // When the status query fails the serial key is left out, and ProbePort falls back to an empty
    // string.
    if (driver.GetStatus(1, &status, XeloFieldSerialNum) == 0) result["serial"] = hostkit::ShortText(status.SerialNum);
  }
  if (code != 5) driver.Done(1);
  // Text that is not valid UTF-8 would make dump throw; the replace handler substitutes the bad
  // bytes so that a reply still goes out.
  std::string text = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  ssize_t ignored = write(out, text.data(), text.size());
  (void)ignored;
  // _exit skips the exit handlers and stream buffers inherited through fork, which would otherwise
  // run or be flushed a second time here.
  _exit(0);
}

}  // namespace

const std::vector<int>& FamilySpeeds() {
  static const std::vector<int> kSpeeds = {115200, 57600, 38400, 19200, 9600, 4800, 2400};
  return kSpeeds;
}

std::vector<TPortEntry> ListPorts(const std::string& root) {
  std::vector<TPortEntry> ports;
  // The by-id links must come first: ProbeTargets keeps the first path it meets for a device, so
  // the stable name wins over ttyUSB0.
  for (const auto& path : Sorted(root + "/serial/by-id", "")) ports.push_back(Describe(path, "by-id"));
  for (const char* kind : {"ttyACM", "ttyUSB", "ttyS"})
    for (const auto& path : Sorted(root, kind)) ports.push_back(Describe(path, kind));
  return ports;
}

std::vector<std::string> ProbeTargets(const std::vector<TPortEntry>& listed, const std::vector<std::string>& named) {
  std::vector<std::string> targets;
  std::set<std::string> seen;
  for (const auto& e : listed) {
    // Plain ttyS ports are probed only when the user names them.
    if (e.Kind != "by-id" && e.Kind != "ttyACM" && e.Kind != "ttyUSB") continue;
    // Paths are compared by the device they resolve to. If a by-id link leads to ttyUSB0, the
    // ttyUSB0 entry is dropped, and so is the same port named by the user.
    if (!seen.insert(Real(e.Path)).second) continue;
    targets.push_back(e.Path);
  }
  for (const auto& path : named)
    if (seen.insert(Real(path)).second) targets.push_back(path);
  return targets;
}

bool IsSerialDevice(const std::string& path, std::string& why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    why = std::string("it does not exist (") + std::strerror(errno) + ")";
    return false;
  }
  // The type is checked before the open, so a file, folder or pipe is turned away without being
  // opened.
  if (!S_ISCHR(st.st_mode)) {
    why = S_ISREG(st.st_mode)    ? "a regular file, not a serial device"
          : S_ISDIR(st.st_mode)  ? "a folder"
          : S_ISFIFO(st.st_mode) ? "a named pipe, not a serial device"
                                 : "not a serial device";
    return false;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port from
  // becoming the controlling terminal of the host.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("it cannot be opened: ") + std::strerror(errno);
    return false;
  }
  bool tty = isatty(fd);
  close(fd);
  if (!tty) why = "a character device that is not a terminal";
  return tty;
}

namespace {

// What one speed's child said: its reply (JSON) and the driver's log.
struct TSpeedRun {
  std::string Failure;    // the run could not be made at all
  bool Ended = false;     // the child wrote its answer and ended
  bool Answered = false;  // the log shows the register answered
  std::string Reply;
  std::string Log;
};

// Reads the child's reply until it ends or its time is up: the silence
// time-out, or once the register answered, the identification's.
void WaitForChild(pid_t child, int fd, const std::string& logs, const TProbeSettings& settings, TSpeedRun& run) {
  using Clock = std::chrono::steady_clock;
  // Both time limits count from this moment, so AnswerMs replaces SilenceMs and is not added to
  // it.
  const auto start = Clock::now();
  auto deadline = start + std::chrono::milliseconds(settings.SilenceMs);
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms slices let the loop look at the log between waits. A closed pipe also wakes poll,
    // and read then returns 0.
    if (poll(&p, 1, 100) > 0) {
      char buffer[4096];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        run.Reply.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // A child that died early ends up here too; ProbePort notices because the reply does not
      // parse as an object.
      run.Ended = true;
      break;
    }
    // A register answered at this speed: give the start-up its time.
    if (!run.Answered && LogText(logs).find("Recv RES[") != std::string::npos) {
      run.Answered = true;
      deadline = start + std::chrono::milliseconds(settings.AnswerMs);
    }
  }
  // A driver call may still be waiting on a silent port, so the child is killed. waitpid follows
  // in both cases, or a zombie would remain for each speed.
  if (!run.Ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

// Asks `port` at one speed from a child process with a log folder of its own.
TSpeedRun RunSpeed(const hostkit::TDriver& driver, const std::string& port, int speed, const TProbeSettings& settings) {
  TSpeedRun run;
  // mkdtemp writes the final name into this array, so it cannot be a string constant.
  char pattern[] = "/tmp/xelo-probe-XXXXXX";
  if (!mkdtemp(pattern)) {
    run.Failure = "no scratch folder for the driver's log";
    return run;
  }
  const std::string logs = pattern;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    fs::remove_all(logs);
    run.Failure = "no pipe";
    return run;
  }
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    ProbeChild(driver, port, speed, logs, pipeFds[1]);
  }
  // The parent must drop its copy of the write end before waiting; while it is open, read never
  // reports the end of the child's output.
  close(pipeFds[1]);
  if (child > 0) WaitForChild(child, pipeFds[0], logs, settings, run);
  close(pipeFds[0]);
  // Read once the child is gone and the log complete, and before the folder is removed.
  run.Log = LogText(logs);
  fs::remove_all(logs);
  return run;
}

}  // namespace

TProbeResult ProbePort(const hostkit::TDriver& driver, const std::string& port, const TProbeSettings& settings,
                       const std::function<void(const std::string&)>& tried) {
  TProbeResult r;
  // Stores the outcome and passes the same text to the listener, if there is one.
  auto note = [&](int speed, const std::string& outcome) {
    r.Tried.push_back(std::to_string(speed) + ": " + outcome);
    if (tried) tried(r.Tried.back());
  };
  r.Port = port;
  if (!IsSerialDevice(port, r.Why)) {
    r.Skipped = true;
    return r;
  }
  for (int speed : settings.Speeds) {
    const TSpeedRun run = RunSpeed(driver, port, speed, settings);
    if (!run.Failure.empty()) {
      note(speed, run.Failure);
      continue;
    }
    // With exceptions off, an empty or broken reply becomes a discarded value, which fails the
    // is_object test below.
    nlohmann::json result = nlohmann::json::parse(run.Reply, nullptr, false);
    if (!run.Ended || !result.is_object()) {
      note(speed, run.Answered ? "answered, but did not finish within " + Seconds(settings.AnswerMs)
                               : "no answer within " + Seconds(settings.SilenceMs));
      continue;
    }
    int code = result.value("code", -1);
    // The driver finished but reported an error; its code and message are noted and the next speed
    // gets its turn.
    if (code != 0) {
      note(speed, std::to_string(code) + " " + result.value("message", ""));
      continue;
    }
    r.Found = true;
    r.Speed = speed;
    r.Serial = result.value("serial", "");
    r.Model = After(run.Log, "Модель ККТ: ");
    // The second phrase is tried only when the first gives no model.
    if (r.Model.empty()) r.Model = After(run.Log, "СЧИТАЕМ, ЧТО: ");
    r.Fn = FnNumber(run.Log);
    note(speed, "a register answered");
    break;
  }
  return r;
}

}  // namespace host
