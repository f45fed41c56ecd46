#pragma once
// The host's command-line options: one table drives both their parsing and
// their part of the help text.
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/hkDriver.h"

namespace host {

struct TOptions {
  std::string Lib;
  std::string Params;
  std::string Port;
  std::string Baud;
  std::string LogDir;
  std::string LogLevel;
  int32_t Instance = 1;
  std::string Script;
  bool KeepGoing = false;
  bool Batch = false;
  bool HideLog = false;  // the log's path is not shown: it goes with a scratch folder
  bool ForceInteractive = false;
  std::string Answer;
  std::string DialogCodePage = "CP1251";
  bool Json = false;
  bool Quiet = false;
  std::string DevRoot;
  std::string Sim;
  bool Help = false;
  bool Version = false;
};

// Reads the options from anywhere on the command line into `options`; the
// other words, in order, into `rest` (an unknown "-x" before the first of
// them is an error, after it a word of the command). 0, or the exit code
// of a usage error already reported.
int ParseOptions(int argc, char** argv, TOptions& options, std::vector<std::string>& rest);

// The "Options:" part of the help text, one entry per option.
std::string OptionsHelp();

// A failure of the host itself: a line on standard error and, in JSON mode,
// an error record on standard output; returns the exit code.
int Fail(const TOptions& options, const std::string& message, int exitCode);

// Loads the driver --lib names (or the default one); false with
// driver.Error() saying why not.
bool LoadQuietly(const TOptions& options, hostkit::TDriver& driver);
// The same, reporting a failure.
bool LoadDriver(const TOptions& options, hostkit::TDriver& driver);

}  // namespace host
