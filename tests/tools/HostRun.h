#pragma once
// Running the built xelo-host program from tests, as a user runs it.
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hostrun {

inline const std::string kHost = XELO_BINARY_DIR "/xelo-host";
inline const std::string kSim = XELO_BINARY_DIR "/xelo-sim";
inline const std::string kLib = XELO_LIBRARY_PATH;
inline const std::string kSource = XELO_TEST_DATA_DIR;

struct TRun {
  int Exit = -1;
  std::string Output;
};

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its standard output (with whatever the command
// redirects there).
inline TRun RunShell(const std::string& command) {
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  int status = pclose(pipe);
  run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs xelo-host with `args` (already quoted where needed) from the source
// folder, standard input from /dev/null unless `input` is given; standard
// error goes where `errors` says (default: into the output).
inline TRun Host(const std::string& args, const std::string& input = "", const std::string& errors = "2>&1") {
  std::string command = "cd " + Quote(kSource) + " && ";
  if (!input.empty()) command += "printf '%s' " + Quote(input) + " | ";
  command += Quote(kHost) + " " + args + (input.empty() ? " </dev/null" : "") + " " + errors;
  return RunShell(command);
}

// Each line of `output` parsed as JSON; a line that is not JSON comes back
// as a discarded value (is_discarded()), for the test to complain about.
inline std::vector<nlohmann::json> JsonLines(const std::string& output) {
  std::vector<nlohmann::json> lines;
  std::stringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return lines;
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace hostrun
