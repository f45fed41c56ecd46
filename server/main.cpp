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

int main(int argc, char** argv) {
  std::string configPath;
  bool checkOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--config" || a == "-c") && i + 1 < argc) {
      configPath = argv[++i];
    } else if (a == "--check") {
      checkOnly = true;
    } else if (a == "--version") {
      std::puts("xelo-server " XELO_VERSION_TEXT);
      return 0;
    } else if (a == "--help" || a == "-h") {
      std::puts("usage: xelo-server --config FILE [--check]\n"
                "  serves the registers of FILE (TOML) over HTTP/JSON; see xelo-server(1) and\n"
                "  docs/server.md (installed under /usr/share/doc/xelo-viki/docs/)\n"
                "  --check    only reads the configuration and says whether it is usable\n"
                "  --version  prints the version");
      return 0;
    } else {
      std::fprintf(stderr, "xelo-server: unknown argument %s (try --help)\n", a.c_str());
      return 2;
    }
  }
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
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Every client connection is a descriptor: take all the system allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  const std::string host = config->ListenHost;
  const size_t registers = config->Registers.size();
  srv::TService service(std::move(*config));
  if (!service.Start(error)) {
    std::fprintf(stderr, "xelo-server: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "xelo-server: listening on %s:%d with %zu register(s)\n", host.c_str(), service.Port(),
               registers);
  std::fflush(stderr);
  std::thread http([&] { service.Serve(); });
  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::fprintf(stderr, "xelo-server: stopping (%s)\n", strsignal(sig));
  service.Stop();
  http.join();
  return 0;
}
