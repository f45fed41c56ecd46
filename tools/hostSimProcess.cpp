/*
 * Runs a child program and keeps its process id and the read end of its output pipe between start
 * and stop. Start forks, executes the program and waits for its first line, which becomes the
 * device name. Stop ends and reaps the child and closes the pipe, and it also serves the failed
 * start and the destructor.
 */
#include "tools/hostSimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace host {

TSimProcess::~TSimProcess() { Stop(); }

bool TSimProcess::Start(const std::string& program, const std::vector<std::string>& args, const std::string& tapeFile,
                        std::string& error) {
  int out[2];
  // Both ends close on exec, so the child keeps only the copy that dup2 puts on its standard
  // output.
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("--tape");
  all.push_back(tapeFile);
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  // The pointers lead into the strings of `all`, which must not change or go away before execvp.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Pid_ = fork();
  if (Pid_ < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (Pid_ == 0) {
    // No keyboard for it (its standard input ends at once: it keeps serving),
    // its messages away from the host's output.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // With the host's write end left open, read would not report the end of output when the child
  // dies.
  close(out[1]);
  Output_ = out[0];
  // The first line names the device; a simulator that does not start ends.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The line may arrive in pieces. A failed execvp exits with 127, so read returns 0 and the wait
  // ends early.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{Output_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = read(Output_, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  size_t nl = line.find('\n');
  if (nl == std::string::npos || nl == 0) {
    error = "the simulator " + program + " did not start (is it there? --sim PATH names it)";
    Stop();
    return false;
  }
  Device_ = line.substr(0, nl);
  return true;
}

void TSimProcess::Stop() {
  if (Pid_ > 0) {
    kill(Pid_, SIGTERM);
    int status = 0;
    bool gone = false;
    // At most 100 waits of 30 ms, about 3 seconds, before SIGKILL.
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = waitpid(Pid_, &status, WNOHANG) == Pid_;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (!gone) {
      kill(Pid_, SIGKILL);
      waitpid(Pid_, &status, 0);
    }
    // Makes a second Stop, such as the destructor's, do nothing.
    Pid_ = -1;
  }
  if (Output_ >= 0) close(Output_);
  Output_ = -1;
}

std::string SimulatorPath(const std::string& given) {
  if (!given.empty()) return given;
  char self[PATH_MAX];
  // readlink adds no terminating zero, so the length comes from n.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    if (access((dir + "xelo-sim").c_str(), X_OK) == 0) return dir + "xelo-sim";
  }
  return "xelo-sim";
}

}  // namespace host
