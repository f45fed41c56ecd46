#pragma once
// A private register simulator (the xelo-sim program) run by the host for a
// dry run: started with its options, its device read from its first line of
// output, its tape written to a file, stopped at the end.
#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

class TSimProcess {
 public:
  ~TSimProcess();
  // Starts `program` with `args` plus "--tape <tapeFile>"; true once it has
  // named its device. False with `error` when it cannot be started or ends
  // without naming one.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& tapeFile,
             std::string& error);
  const std::string& Device() const { return Device_; }
  // Ends the simulator (SIGTERM, then SIGKILL after a few seconds).
  void Stop();

 private:
  pid_t Pid_ = -1;
  int Output_ = -1;
  std::string Device_;
};

// The simulator program: `given` when not empty, else xelo-sim beside this
// program, else xelo-sim on PATH.
std::string SimulatorPath(const std::string& given);

}  // namespace host
