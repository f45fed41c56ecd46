// xelo-sim: the register simulator as a program. Prints the device path on
// the first line of standard output, then serves until SIGINT / SIGTERM /
// "quit". Control commands come from standard input and, with --control,
// from a named pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/Simulator.h"
#include "sim/simControl.h"

namespace {

// The only state shared between the signal handler and the main loop; volatile sig_atomic_t is the
// type the language lets a handler write.
volatile sig_atomic_t gStop = 0;

// Does no more than raise the flag: stopping the simulator and removing the pipe are not things a
// handler may do, so main does them after its loop.
void OnSignal(int) { gStop = 1; }

const char* kUsage =
    "usage: xelo-sim [options]\n"
    "  --link PATH          also place a symbolic link to the device here (removed at exit)\n"
    "  --tape FILE|-        append the printed tape to FILE, or '-' for standard output\n"
    "  --tcp PORT           listen on TCP instead of a terminal (0 = any free port; the driver's\n"
    "                       PortPath is then tcp://HOST:PORT, printed at start)\n"
    "  --listen ADDRESS     the IPv4 address --tcp listens on (default 127.0.0.1, this machine only)\n"
    "  --control FIFO       read control commands from this named pipe (created and removed)\n"
    "  --baud N             pace output at N baud (bytes * 10 / N seconds)\n"
    "  --listen-baud N      hear requests only while the line is set to N baud (others are noise)\n"
    "  --model CODE         model code (1..5 Viki Print, 8 Pirit; default 4)\n"
    "  --ffd N              FFD version of the FN: 2 = 1.05, 3 = 1.1, 4 = 1.2 (default 4)\n"
    "  --firmware ID        working firmware identifier (default 665.4.42)\n"
    "  --sno BITS           registered taxation systems as a bit set (default 1)\n"
    "  --conditions BITS    tag 1290 of the registration (default 0x100)\n"
    "  --shift open|closed|expired   shift at start (default closed)\n"
    "  --work-begun         start as if BeginWork had been done\n"
    "  --paper present|low|out\n"
    "  --cash HUNDREDTHS    cash in the drawer\n"
    "  --password XXXX      connection password (default KMVD)\n"
    "  --idle-enq ack|silent  answer to ENQ with nothing in progress (default ack)\n"
    "  --error-text         send the extended error text in field 3\n"
    "  --fault DESC         arm a fault at start (repeatable; see 'help' below)\n"
    "  --help, --version\n\n";

// Takes the argument after option i and moves i onto it, so the caller's for loop does not read
// the value as an option. When the option is the last argument it prints a message and leaves i
// and value alone. The value is taken as it stands, even if it starts with "--".
bool Next(int& i, int argc, char** argv, std::string& value) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "xelo-sim: %s needs a value\n", argv[i]);
    return false;
  }
  value = argv[++i];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sim::TConfig config;
  std::vector<sim::TFault> faults;
  std::string controlPath, shift = "closed";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], v;
    // Reads the option's value as a number. Base 0 lets the prefix choose the notation: 256 and
    // 0x100 are the same, while a leading 0 means octal, so 010 is 8. Characters left over after
    // the number make it fail with a message.
    auto num = [&](long long& out) {
      if (!Next(i, argc, argv, v)) return false;
      char* end = nullptr;
      out = std::strtoll(v.c_str(), &end, 0);
      if (*end) std::fprintf(stderr, "xelo-sim: bad number for %s: %s\n", a.c_str(), v.c_str());
      return !*end;
    };
    long long n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(sim::ControlHelp(), stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("xelo-sim %s\n", XELO_VERSION_TEXT);
      return 0;
    } else if (a == "--listen-baud") {
      // Exit status 2 stands for a bad command line; 1 is kept for a simulator that could not
      // start.
      if (!num(n)) return 2;
      config.ListenBaud = int(n);
    } else if (a == "--tcp") {
      if (!num(n)) return 2;
      // The range is tested on the long long, before the cast to int could change the number.
      if (n < 0 || n > 65535) {
        std::fprintf(stderr, "xelo-sim: --tcp takes a port from 0 to 65535\n");
        return 2;
      }
      config.TcpPort = int(n);
    } else if (a == "--listen") {
      if (!Next(i, argc, argv, config.TcpHost)) return 2;
    } else if (a == "--link") {
      if (!Next(i, argc, argv, config.LinkPath)) return 2;
    } else if (a == "--tape") {
      if (!Next(i, argc, argv, config.TapePath)) return 2;
    } else if (a == "--control") {
      if (!Next(i, argc, argv, controlPath)) return 2;
    } else if (a == "--baud") {
      if (!num(n)) return 2;
      config.LineBaud = int(n);
    } else if (a == "--model") {
      if (!num(n)) return 2;
      config.Register.ModelCode = int(n);
    } else if (a == "--ffd") {
      if (!num(n)) return 2;
      config.Register.FfdVersion = int(n);
    } else if (a == "--firmware") {
      if (!Next(i, argc, argv, config.Register.WorkFirmwareId)) return 2;
    } else if (a == "--sno") {
      if (!num(n)) return 2;
      config.Register.RegisteredSno = int(n);
    } else if (a == "--conditions") {
      if (!num(n)) return 2;
      config.Register.UsageConditions = uint32_t(n);
    } else if (a == "--shift") {
      if (!Next(i, argc, argv, shift)) return 2;
    } else if (a == "--work-begun") {
      config.Register.WorkBegun = true;
    } else if (a == "--paper") {
      if (!Next(i, argc, argv, v)) return 2;
      config.Register.Paper = v == "out" ? sim::TPaper::Out : v == "low" ? sim::TPaper::Low : sim::TPaper::Present;
    } else if (a == "--cash") {
      if (!num(n)) return 2;
      // Hundredths, as in the control command: 12345 puts 123.45 in the drawer.
      config.Register.Cash = n;
    } else if (a == "--password") {
      if (!Next(i, argc, argv, config.Register.Password)) return 2;
    } else if (a == "--idle-enq") {
      if (!Next(i, argc, argv, v)) return 2;
      config.IdleEnq = v == "silent" ? sim::TIdleEnq::Silent : sim::TIdleEnq::Ack;
    } else if (a == "--error-text") {
      config.ExtendedErrorText = true;
    } else if (a == "--fault") {
      sim::TFault f;
      std::string error;
      if (!Next(i, argc, argv, v)) return 2;
      // Parsed at once so that a typing error ends the program before a device exists; the faults
      // wait in the vector because there is no simulator yet to take them.
      if (!sim::ParseFault(v, f, error)) {
        std::fprintf(stderr, "xelo-sim: %s\n", error.c_str());
        return 2;
      }
      faults.push_back(f);
    } else {
      std::fprintf(stderr, "xelo-sim: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // The number is raised to at least 1 because an open shift needs one. "expired" moves the
  // opening back 25 * 3600 = 90000 seconds, while any other word here opens the shift now.
  if (shift != "closed") {
    config.Register.ShiftOpen = true;
    config.Register.ShiftNumber = std::max(config.Register.ShiftNumber, 1);
    config.Register.ShiftOpenedAt = time(nullptr) - (shift == "expired" ? 25 * 3600 : 0);
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);   // no SA_RESTART: poll wakes up at once
  sigaction(SIGTERM, &sa, nullptr);
  // Without this, writing to a pipe or socket whose reader has left would kill the process and
  // skip the cleanup at the end of main.
  signal(SIGPIPE, SIG_IGN);

  sim::TSimulator simulator(config);
  std::string error;
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "xelo-sim: %s\n", error.c_str());
    return 1;
  }
  // Armed before the device path is printed, so a driver that waits for that line meets the faults
  // from its first request.
  for (const auto& f : faults) simulator.InjectFault(f);

  int control = -1;
  // Remembers that this run created the pipe; one that existed before is used but not removed at
  // exit.
  bool madeFifo = false;
  if (!controlPath.empty()) {
    struct stat st {};
    if (stat(controlPath.c_str(), &st) != 0) {
      madeFifo = mkfifo(controlPath.c_str(), 0600) == 0;
    }
    // A failed open is reported but not fatal: control stays negative, poll passes over it and
    // standard input still works.
    control = open(controlPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // RDWR: no EOF when writers leave
    if (control < 0) std::fprintf(stderr, "xelo-sim: control %s: %s\n", controlPath.c_str(), std::strerror(errno));
  }

  std::printf("%s\n", simulator.DevicePath().c_str());
  // Standard output is fully buffered when it is a pipe, so without the flush a parent process
  // waiting for the path would wait on.
  std::fflush(stdout);
  std::fprintf(stderr, "xelo-sim: register on %s%s%s; 'help' for commands, Ctrl-C to stop\n",
               simulator.DevicePath().c_str(), simulator.LinkPath().empty() ? "" : ", link ",
               simulator.LinkPath().c_str());

  bool stdinOpen = true;
  // One buffer for each input, so that half a line from the keyboard and half a line from the pipe
  // are not joined.
  std::string pending[2];
  bool running = true;
  while (running && !gStop) {
    // poll ignores an entry with a negative descriptor and sets its revents to 0; that is how a
    // closed standard input or an absent control pipe is switched off.
    pollfd fds[2] = {{stdinOpen ? 0 : -1, POLLIN, 0}, {control, POLLIN, 0}};
    // The timeout bounds the wait when a signal lands between the test of gStop and the call: the
    // flag is then seen within about 250 ms.
    int r = poll(fds, 2, 250);
    // Covers both the timeout and a poll broken off by a signal; the loop condition then looks at
    // gStop.
    if (r <= 0) continue;
    for (int k = 0; k < 2 && running; ++k) {
      // A closed pipe can report POLLHUP without POLLIN; reading it returns 0, which is how the
      // end of input is noticed below.
      if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
      char buf[512];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        if (k == 0) stdinOpen = false;  // no person at the keyboard: keep serving
        continue;
      }
      pending[k].append(buf, size_t(n));
      size_t nl;
      // One read may bring several lines or only part of one. Whole lines are run in order and the
      // rest stays for the next read; testing running here drops the lines that follow "quit".
      while (running && (nl = pending[k].find('\n')) != std::string::npos) {
        std::string line = pending[k].substr(0, nl);
        pending[k].erase(0, nl + 1);
        std::string reply;
        running = sim::RunControl(simulator, line, reply);
        if (!reply.empty()) std::fprintf(stderr, "%s%s", reply.c_str(), reply.back() == '\n' ? "" : "\n");
      }
    }
  }

  simulator.Stop();
  if (control >= 0) close(control);
  if (madeFifo) unlink(controlPath.c_str());
  std::fprintf(stderr, "xelo-sim: stopped\n");
  return 0;
}
