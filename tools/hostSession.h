#pragma once
// A run of commands on one driver instance: the command table, each
// command's handler, and the reading of commands from the command line or
// a script.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostkit/hkDriver.h"
#include "tools/hostLogWatch.h"
#include "tools/hostOptions.h"

namespace host {

struct TCommand {
  std::string Name;
  std::vector<std::string> Args;
  std::string Where;  // script line, for messages
};

class TSession {
 public:
  // One command: its name, how many arguments it takes, whether it needs a
  // started instance (made by an automatic init), and what runs it.
  struct TCommandInfo {
    const char* Name;
    int Required;
    int Optional;
    bool NeedsInstance;
    int (TSession::*Handler)(const TCommand&);
  };
  // The command of that name, or nullptr.
  static const TCommandInfo* Find(const std::string& name);

  TSession(const hostkit::TDriver& driver, const TOptions& options) : Driver_(driver), Options_(options) {}

  // Makes the parameters text from the options; false with `error` set when
  // the parameters file cannot be read or changed.
  bool PrepareParameters(std::string& error);
  // Runs the commands in order; returns the process exit code.
  int Run(const std::vector<TCommand>& commands);

 private:
  static const TCommandInfo kCommands[];

  // Text for the person: standard output, or nowhere in JSON mode.
  std::ostream& Out();
  // Records a failure; true when the session goes on.
  bool Failed(int code, int& exitCode) const;
  void Header(const TCommand& c);
  // Runs one command and prints its record in JSON mode; its exit code.
  int Execute(const TCommand& c, const TCommandInfo& info);
  // A failure of the host itself (a file, a number), not of the driver.
  void Error(const std::string& message);
  // Checks a document argument; the driver gets it as given (file name or
  // text). A JSON document (a file ending in .json, or text starting with
  // '{') of a kind that has a JSON form is mapped instead, and `document`
  // becomes the XML the driver gets; the exit code of a failure, 0 when fine.
  bool DocumentArgument(const std::string& arg);
  int JsonDocumentArgument(const std::string& arg, const std::string& command, std::string& document);
  // Argument `i` as a number (`fallback` when not given); false after
  // reporting a word that is no number.
  bool Number(const TCommand& c, size_t i, int64_t fallback, int64_t& value);
  // Runs a driver call while its progress is reported.
  template <class F>
  int32_t Timed(const std::string& call, F&& run, int items = 0);
  // The last call's outcome as the driver reports it, printed and recorded;
  // the exit code it leads to.
  int Finish(int32_t code);
  int32_t DoInit(bool withReturn, bool automatic);

  int RunEcho(const TCommand& c);
  int RunInit(const TCommand& c);
  int RunDone(const TCommand& c);
  int RunMaxProtocol(const TCommand& c);
  int RunStarted(const TCommand& c);
  int RunStatus(const TCommand& c);
  int RunFiscal(const TCommand& c);
  int RunPrint(const TCommand& c);
  int RunProgram(const TCommand& c);
  int RunDrawer(const TCommand& c);
  int RunZReport(const TCommand& c);
  int RunMenu(const TCommand& c);
  int RunOptions(const TCommand& c);
  int RunLastError(const TCommand& c);

  const hostkit::TDriver& Driver_;
  const TOptions& Options_;
  std::string Parameters_;  // what XeloInit gets: a file name or the text
  TLogWatch Log_;
  bool Live_ = false;  // the instance exists and is released at the end
  // The record of the command in progress, printed as one line in JSON mode.
  nlohmann::json Record_;
};

// The commands of this run: from the script --script names, or from the
// words after the options. 0, or the exit code of an error already reported.
int ReadCommands(const TOptions& options, const std::vector<std::string>& words, std::vector<TCommand>& commands);

}  // namespace host
