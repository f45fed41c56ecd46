// xelo-server: drives the configured registers through the driver library
// and takes their work over HTTP/JSON.
//
//   xelo-server --config FILE [--check] | --version | --help
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "srvConfig.h"
#include "srvService.h"

namespace {

// The help, and so the manual page made from it: the usage and every
// setting of the configuration file.
const char kHelp[] =
    "usage: xelo-server --config FILE [--check] | --version | --help\n"
    "  serves the registers of FILE (TOML) over HTTP/JSON: the API under /api/v1,\n"
    "  a page for the technician at /, metrics at /metrics. docs/server.md (installed\n"
    "  under /usr/share/doc/xelo-viki/docs/) describes the API.\n"
    "\n"
    "Options:\n"
    "  --config FILE, -c FILE  the configuration file\n"
    "  --check    only reads the configuration, checks every register's table\n"
    "             against the driver's schema and says whether it is usable\n"
    "  --version  prints the version\n"
    "  --help     prints this text\n"
    "\n"
    "Settings:\n"
    "  listen = \"127.0.0.1:8470\"     address and port; \"[::1]:8470\" for IPv6; port 0\n"
    "                                takes any free port\n"
    "  tokens = [\"...\"]             bearer tokens accepted, each at least 16 characters;\n"
    "                                none: no token asked, and only a loopback address\n"
    "  host_names = [\"till-pc\"]     names the server answers to in the Host header,\n"
    "                                besides its listen address (and localhost on\n"
    "                                loopback): a page of another site whose own name\n"
    "                                was made to point here is refused\n"
    "  database = \"xelo-server.db\"  the task store (SQLite)\n"
    "  library = \"libXeloViki.so\"   the driver: a path or a name the loader finds\n"
    "  logs = \"DIR\"                 driver logs, one folder per register; empty: the\n"
    "                                driver's default\n"
    "  access_log = \"-\"             the access log; \"-\" standard error, \"\" none\n"
    "  max_body_bytes = 1048576      larger request bodies get 413, however framed\n"
    "  max_wait_seconds = 60         the highest ?wait= accepted\n"
    "  http_threads = 32             requests served at once; at most half of them\n"
    "                                wait for tasks\n"
    "  max_connections = 512         client connections held at once; beyond it the\n"
    "                                longest idle one is closed\n"
    "  request_timeout_seconds = 10  a request's head and body must arrive within this\n"
    "  keep_alive_seconds = 5        an idle connection is closed after this\n"
    "  reconnect_ms = 5000           pause before an unreachable register is tried again\n"
    "  status_poll_ms = 5000         an idle register's status is asked this often\n"
    "  metrics_open = false          true: /metrics without the token\n"
    "  retention_days = 90           finished tasks are removed this many days after\n"
    "                                their end; 0 keeps everything\n"
    "  cors_origins = [\"http://127.0.0.1:8080\"]\n"
    "                                origins (scheme://host[:port], exactly as the\n"
    "                                browser sends them) whose pages may call the API:\n"
    "                                a browser point-of-sale; none by default\n"
    "  event_heartbeat_seconds = 15  a comment on an idle event stream this often\n"
    "  event_streams = 8             event streams open at once; beyond it 503. Each\n"
    "                                holds one of http_threads: at most half of them\n"
    "                                less one; default a quarter of them, at most 16\n"
    "  [expires_in]                  default deadlines in seconds by kind of task\n"
    "  receipt = 120                 (receipt, report, fiscal, unfiscal, program, drawer,\n"
    "                                display, menu): a task not started by then ends\n"
    "                                expired; a kind not listed has none\n"
    "\n"
    "Register tables:\n"
    "  [[register]]                  one table per register, at least one:\n"
    "  id = \"till-1\"                1 to 64 letters, digits, '-', '_', '.'\n"
    "  SimTape = \"FILE\"             a simulator's tape, shown on the page\n"
    "  PortPath = \"/dev/ttyACM0\"    the port (or COMnum = N); every register needs its\n"
    "                                own; tcp://HOST:PORT for a device server\n"
    "  BaudRate, LogLevel, ConnectionPassword, OFDunSendWrn, ...\n"
    "                                any other driver parameter by its own name, of the\n"
    "                                type the driver's schema gives (numbers unquoted,\n"
    "                                texts in quotes); an unknown name stops the start\n"
    "\n"
    "Signals:\n"
    "  SIGINT, SIGTERM  stop serving and end\n";

}  // namespace

// Reads the command line, loads the configuration, and then either reports on it or runs the
// service until a stop signal. The exit code is 0 for a normal end, 1 when the configuration
// cannot be loaded or the service does not start, and 2 for a wrong command line.
int main(int argc, char** argv) {
  std::string configPath;
  bool checkOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // When this is the last argument it has no value to take, so it falls through to the unknown
    // argument message. If it is given more than once, the last file counts.
    if ((a == "--config" || a == "-c") && i + 1 < argc) {
      configPath = argv[++i];
    } else if (a == "--check") {
      // Only noted here, because the configuration file may be named after it.
      checkOnly = true;
    } else if (a == "--version") {
      // Ends the run at once, like the help below: later arguments are not looked at, but a wrong
      // one earlier has already ended it with 2. XELO_VERSION_TEXT has to be a string literal, as
      // it is joined to the text by the compiler.
      std::puts("xelo-server " XELO_VERSION_TEXT);
      return 0;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "xelo-server: unknown argument %s (try --help)\n", a.c_str());
      return 2;
    }
  }
  // Also catches an empty file name given on the command line.
  if (configPath.empty()) {
    std::fputs("xelo-server: --config FILE is required\n", stderr);
    return 2;
  }
  std::string error;
  auto config = srv::LoadConfig(configPath, error);
  if (!config) {
    std::fprintf(stderr, "xelo-server: %s\n", error.c_str());
    return 1;
  }
  // Leaves before the service is created, so a check neither listens nor changes signals or
  // limits.
  if (checkOnly) {
    std::printf("xelo-server: %s is usable (%zu register(s), listening on %s:%d)\n", configPath.c_str(),
                config->Registers.size(), config->ListenHost.c_str(), config->ListenPort);
    return 0;
  }

  // SIGINT and SIGTERM are taken by this thread alone (every thread started
  // later inherits the mask); a broken client connection is not a signal.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Has to come before the service starts, since a thread takes its mask from the one that creates
  // it. A thread with these signals unblocked could receive one, and the default action would end
  // the process without Stop.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // Every client connection is a descriptor: take all the system allows.
  rlimit files{};
  // Raises the soft limit to the hard one, for example from 1024 to 4096. This needs no privilege,
  // and if it fails the server goes on with the limit it has.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // Both values are taken now because the configuration is moved into the service on the next
  // lines, while the start message still needs them.
  const std::string host = config->ListenHost;
  const size_t registers = config->Registers.size();
  srv::TService service(std::move(*config));
  // Runs before the message below, so that a start failure is reported alone and with exit code 1.
  if (!service.Start(error)) {
    std::fprintf(stderr, "xelo-server: %s\n", error.c_str());
    return 1;
  }
  // The port is asked of the service and not of the configuration, where port 0 stands for any
  // free port.
  std::fprintf(stderr, "xelo-server: listening on %s:%d with %zu register(s)\n", host.c_str(), service.Port(),
               registers);
  std::fflush(stderr);
  // Serving gets its own thread so that this one can wait for the signals. The lambda refers to
  // the local service, which is why the thread is joined before main returns.
  std::thread http([&] { service.Serve(); });
  int sig = 0;
  // Takes a pending signal out of the blocked set and puts its number into sig; no handler runs,
  // so the shutdown below is ordinary code and may use locks and output.
  sigwait(&stopSignals, &sig);
  std::fprintf(stderr, "xelo-server: stopping (%s)\n", strsignal(sig));
  // Comes before the join, which waits until Serve has returned.
  service.Stop();
  // Destroying a thread object that is still joinable would terminate the process, and the service
  // must not be destroyed while Serve is using it.
  http.join();
  return 0;
}
