// xelo-host: a command-line host for the driver. It loads the library by
// path, resolves the exports by name and calls them with XML documents, the
// way a point-of-sale host does; dialogs from the driver appear at the
// terminal. One run keeps one driver instance for all its commands.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "hostkit/hkDriver.h"
#include "tools/hostDialog.h"
#include "tools/hostHelp.h"
#include "tools/hostJson.h"
#include "tools/hostNames.h"
#include "tools/hostOptions.h"
#include "tools/hostPortsCommand.h"
#include "tools/hostPreview.h"
#include "tools/hostSession.h"
#include "tools/hostVersion.h"

namespace host {
namespace {

// "--help", "help [COMMAND]" and "COMMAND --help".
int ShowHelp(const TOptions& o, const std::vector<std::string>& words) {
  // "help" alone is everything; "help --help" is the help command's part.
  std::string command;
  if (!words.empty()) command = words[0] != "help" ? words[0] : words.size() > 1 ? words[1] : o.Help ? "help" : "";
  const std::string text = command.empty() ? FullHelp() : CommandHelp(command);
  if (text.empty()) return Fail(o, "unknown command \"" + command + "\"", kExitUsage);
  if (o.Json)
    EmitJson({{"type", "help"}, {"command", command}, {"text", text}});
  else
    std::cout << text;
  return 0;
}

void SetDialogs(const TOptions& o) {
  TDialogPolicy policy;
  policy.Interactive = !o.Batch && (o.ForceInteractive || (isatty(0) && o.Script != "-"));
  policy.Answer = o.Answer;
  policy.CodePage = o.DialogCodePage;
  policy.Json = o.Json;
  SetDialogPolicy(policy);
}

// "ports" and "preview" stand alone: no other commands, no script.
int RunStandAlone(const TOptions& o, const std::vector<std::string>& words) {
  if (!o.Script.empty()) return Fail(o, words[0] + " does not go with --script", kExitUsage);
  const std::vector<std::string> args(words.begin() + 1, words.end());
  return words[0] == "ports" ? RunPorts(o, args) : RunPreview(o, args);
}

int Main(int argc, char** argv) {
  TOptions o;
  std::vector<std::string> words;
  if (const int code = ParseOptions(argc, argv, o, words); code != 0) return code;
  if (o.Help || (!words.empty() && words[0] == "help")) return ShowHelp(o, words);
  if (o.Version) return ShowVersion(o);
  SetDialogs(o);
  if (!words.empty() && (words[0] == "ports" || words[0] == "preview")) return RunStandAlone(o, words);

  std::vector<TCommand> commands;
  if (const int code = ReadCommands(o, words, commands); code != 0) return code;
  hostkit::TDriver driver;
  if (!LoadDriver(o, driver)) return kExitLibrary;
  TSession session(driver, o);
  std::string error;
  if (!session.PrepareParameters(error)) return Fail(o, error, kExitHostFile);
  return session.Run(commands);
}

}  // namespace
}  // namespace host

int main(int argc, char** argv) { return host::Main(argc, argv); }
