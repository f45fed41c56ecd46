// xelo-sim: the register simulator as a program. Prints the device path on
// the first line of standard output, then serves until SIGINT / SIGTERM /
// "quit". Control commands come from standard input and, with --control,
// from a named pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/Simulator.h"
#include "sim/simControl.h"
#include "sim/simOptions.h"

namespace {

// The only state shared between the signal handler and the main loop; volatile sig_atomic_t is the
// type the language lets a handler write.
volatile sig_atomic_t gStop = 0;

// Does no more than raise the flag: stopping the simulator and removing the pipe are not things a
// handler may do, so main does them after its loop.
void OnSignal(int) { gStop = 1; }

void CatchSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);  // no SA_RESTART: poll wakes up at once
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// The control pipe: created when missing (and then removed at exit), opened
// for reading and writing so that it gives no end of file when writers leave.
struct TControlPipe {
  std::string Path;
  int Fd = -1;
  bool Made = false;

  explicit TControlPipe(std::string path) : Path(std::move(path)) {
    if (Path.empty()) return;
    struct stat st {};
    if (stat(Path.c_str(), &st) != 0) Made = mkfifo(Path.c_str(), 0600) == 0;
    Fd = open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) std::fprintf(stderr, "xelo-sim: control %s: %s\n", Path.c_str(), std::strerror(errno));
  }
  ~TControlPipe() {
    if (Fd >= 0) close(Fd);
    if (Made) unlink(Path.c_str());
  }
  TControlPipe(const TControlPipe&) = delete;
  TControlPipe& operator=(const TControlPipe&) = delete;
};

// Runs the complete lines in pending; false once one of them is "quit".
bool RunLines(sim::TSimulator& simulator, std::string& pending) {
  size_t nl;
  while ((nl = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    std::string reply;
    const bool running = sim::RunControl(simulator, line, reply);
    if (!reply.empty()) std::fprintf(stderr, "%s%s", reply.c_str(), reply.back() == '\n' ? "" : "\n");
    if (!running) return false;
  }
  return true;
}

// Control commands from standard input and the control pipe, until "quit"
// or a signal. A closed standard input means no person at the keyboard: the
// register keeps serving.
void Serve(sim::TSimulator& simulator, int control) {
  bool stdinOpen = true;
  std::string pending[2];
  bool running = true;
  while (running && !gStop) {
    pollfd fds[2] = {{stdinOpen ? 0 : -1, POLLIN, 0}, {control, POLLIN, 0}};
    if (poll(fds, 2, 250) <= 0) continue;
    for (size_t k = 0; k < 2 && running; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
      char buf[512];
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        if (k == 0) stdinOpen = false;
        continue;
      }
      pending[k].append(buf, static_cast<size_t>(n));
      running = RunLines(simulator, pending[k]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  sim::TProgramOptions options;
  std::string error;
  switch (sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case sim::TCommandLine::Serve: break;
    case sim::TCommandLine::ShowHelp:
      std::fputs(sim::OptionsHelp().c_str(), stdout);
      std::fputs(sim::ControlHelp(), stdout);
      return 0;
    case sim::TCommandLine::ShowVersion: std::printf("xelo-sim %s\n", XELO_VERSION_TEXT); return 0;
    case sim::TCommandLine::BadValue: std::fprintf(stderr, "xelo-sim: %s\n", error.c_str()); return 2;
    case sim::TCommandLine::UnknownOption:
      std::fprintf(stderr, "xelo-sim: %s\n%s", error.c_str(), sim::OptionsHelp().c_str());
      return 2;
  }
  CatchSignals();
  sim::TSimulator simulator(options.Config);
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "xelo-sim: %s\n", error.c_str());
    return 1;
  }
  for (const auto& f : options.Faults) simulator.InjectFault(f);
  {
    TControlPipe control(options.ControlPath);
    std::printf("%s\n", simulator.DevicePath().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "xelo-sim: register on %s%s%s; 'help' for commands, Ctrl-C to stop\n",
                 simulator.DevicePath().c_str(), simulator.LinkPath().empty() ? "" : ", link ",
                 simulator.LinkPath().c_str());
    Serve(simulator, control.Fd);
    simulator.Stop();
  }
  std::fprintf(stderr, "xelo-sim: stopped\n");
  return 0;
}
