// xelo-host: a command-line host for the driver. It loads the library by
// path, resolves the exports by name and calls them with XML documents, the
// way a point-of-sale host does; dialogs from the driver appear at the
// terminal. One run keeps one driver instance for all its commands.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hostDialog.h"
#include "tools/hostDriver.h"
#include "tools/hostHelp.h"
#include "tools/hostJson.h"
#include "tools/hostLogWatch.h"
#include "tools/hostNames.h"
#include "tools/hostPorts.h"
#include "tools/hostPretty.h"
#include "tools/hostProgress.h"
#include "tools/hostSimProcess.h"
#include "tools/hostStatus.h"

namespace host {
namespace {

// The settings of one run, filled by Main. An empty string means the option was not given; for the
// port, the speed and the log settings the driver's parameters then stay as they are.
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
  bool ForceInteractive = false;
  std::string Answer;
  std::string DialogCodePage = "CP1251";
  bool Json = false;
  bool Quiet = false;
  // When empty, XELO_DEV_ROOT is used, and after that /dev.
  std::string DevRoot;
  std::string Sim;
};

// One command with its arguments as text; numbers are parsed when it is executed.
struct TCommand {
  std::string Name;
  std::vector<std::string> Args;
  std::string Where;  // script line, for messages
};

// How many arguments a command takes, and whether Run must start an instance first when none is
// live.
struct TCommandInfo {
  const char* Name;
  int Required;
  int Optional;
  bool NeedsInstance;
};

// A command needs a row here and a branch in ExecuteOne. The names also mark where an optional
// argument ends on the command line, so a new name can no longer be given there as an optional
// value. The words help, ports and preview are missing because Main handles them itself before it
// looks here.
const TCommandInfo kCommands[] = {
    {"init", 0, 0, false},   {"init-plain", 0, 0, false}, {"started", 0, 0, true},    {"status", 0, 1, true},
    {"fiscal", 1, 0, true},  {"unfiscal", 1, 1, true},    {"display", 1, 1, true},    {"program", 1, 0, true},
    {"drawer", 0, 1, true},  {"zreport", 0, 1, true},     {"menu", 1, 0, true},       {"options", 0, 0, true},
    {"last-error", 0, 0, true}, {"max-protocol", 0, 0, false}, {"done", 0, 0, false}, {"echo", 0, 1, false},
};

// Returns nullptr for an unknown name. Run uses the result without a test, so commands must be
// checked before they reach it.
const TCommandInfo* FindCommand(const std::string& name) {
  for (const auto& c : kCommands)
    if (name == c.Name) return &c;
  return nullptr;
}

// Reads the bytes unchanged; when the file does not open, `text` keeps what it had.
bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// A regular file this user may read: a folder opens, but reads nothing.
bool ReadableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// Decides whether an argument is a document or a file name: after leading blanks, "<" or a UTF-8
// byte order mark means a document. Empty or blank text counts as a file name.
bool IsXmlText(const std::string& arg) {
  size_t at = arg.find_first_not_of(" \t\r\n");
  return at != std::string::npos && (arg[at] == '<' || arg.compare(at, 3, "\xEF\xBB\xBF") == 0);
}

bool ParseInt(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 accepts prefixes: "0x1F" is 31 and "010" is 8. Anything left over after the number, as
  // in "12a", makes it fail, although `value` has been written by then.
  value = std::strtoll(text.c_str(), &end, 0);
  return *end == 0;
}

// Case-insensitive search, for the parameters' element names.
size_t FindNoCase(const std::string& text, const std::string& what, size_t from = 0) {
  // Adding on the left avoids subtracting from an unsigned size, which would wrap when `what` is
  // longer than `text`.
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, what.c_str(), what.size()) == 0) return i;
  return std::string::npos;
}

// Adds settings to a parameters text so that they win over what it has: in
// the "DriverParameters" form the first matching Parameter counts, in the
// element form the last one.
std::string AddParameters(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
  if (values.empty()) return text;
  // The root element tells the two forms apart, so this test comes before the search for
  // </Parameters>.
  size_t root = FindNoCase(text, "<DriverParameters");
  if (root != std::string::npos) {
    // The new entries go right behind the root's opening tag, ahead of the existing ones, because
    // the first match counts in this form.
    size_t close = text.find('>', root);
    if (close == std::string::npos) return text;
    std::string add;
    // Both value attributes get the same text, so this code needs no knowledge of which settings
    // are numbers.
    for (const auto& [name, value] : values)
      add += "\n  <Parameter Name=\"" + name + "\" IntegerValue=\"" + XmlEscape(value) + "\" StringValue=\"" +
             XmlEscape(value) + "\"/>";
    return text.substr(0, close + 1) + add + text.substr(close + 1);
  }
  size_t end = FindNoCase(text, "</Parameters>");
  // Text without a place for the settings comes back unchanged; PrepareParameters compares the two
  // to notice that for a file.
  if (end == std::string::npos) return text;
  std::string add;
  // Here the last element counts, so the additions go just before the closing tag.
  for (const auto& [name, value] : values) add += "  <" + name + ">" + XmlEscape(value) + "</" + name + ">\n  ";
  return text.substr(0, end) + add + text.substr(end);
}

// The value of a parameter in either form, or empty; enough to find the log.
std::string ParameterValue(const std::string& text, const std::string& name) {
  size_t at = FindNoCase(text, "<" + name + ">");
  if (at != std::string::npos) {
    // The 2 stands for the brackets around the name; the value runs up to the next "<".
    size_t start = at + name.size() + 2, end = text.find('<', start);
    return end == std::string::npos ? std::string() : text.substr(start, end - start);
  }
  at = FindNoCase(text, "Name=\"" + name + "\"");
  if (at == std::string::npos) return {};
  size_t close = text.find('>', at);
  // The search starts at the beginning of the same tag, so StringValue may stand before or after
  // Name. A match beyond `close` belongs to a later tag and is refused.
  size_t value = FindNoCase(text, "StringValue=\"", text.rfind('<', at));
  if (value == std::string::npos || value > close) return {};
  // 13 is the length of the attribute name with its equals sign and opening quote.
  value += 13;
  return text.substr(value, text.find('"', value) - value);
}

// Runs a list of commands against one driver instance. PrepareParameters must come before Run,
// because it fills Params and points the log watch at the right folder. The driver and the options
// are held by reference and must outlive the session. Live says whether there is an instance to
// release, and Rec collects the JSON record of the command in progress.
class TSession {
 public:
  TSession(TDriver& driver, const TOptions& options) : D(driver), O(options) {}

  bool PrepareParameters(std::string& error) {
    // The settings from the command line that are to win over the parameters document.
    std::vector<std::pair<std::string, std::string>> extra;
    if (!O.LogLevel.empty()) extra.emplace_back("LogLevel", O.LogLevel);
    if (!O.LogDir.empty()) extra.emplace_back("LogsFolderPath", O.LogDir);
    if (!O.Port.empty()) extra.emplace_back("PortPath", O.Port);
    if (!O.Baud.empty()) extra.emplace_back("BaudRate", O.Baud);
    std::string text;
    if (O.Params.empty()) {
      // An empty Parameters element gives AddParameters a place to insert into when the user named
      // no parameters.
      text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xmlConfig ProtocolVersion=\"32\">\n  <Parameters>\n  "
             "</Parameters>\n</xmlConfig>\n";
      Params = AddParameters(text, extra);
    } else if (IsXmlText(O.Params)) {
      // `text` is set inside the call on purpose: it keeps the document without the additions for
      // the log lookup below.
      Params = AddParameters(text = O.Params, extra);
    } else if (!ReadableFile(O.Params) || !ReadFile(O.Params, text)) {
      error = "cannot read the parameters file " + O.Params;
      return false;
    } else {
      // The driver reads a file name itself; hand it the name unless the
      // command line changes something in it.
      Params = extra.empty() ? O.Params : AddParameters(text, extra);
      // Additions were asked for but nothing changed, so the file has neither element. Stopping
      // here keeps the driver from starting with settings other than those asked for.
      if (!extra.empty() && Params == text) {
        error = "cannot add the settings to " + O.Params + ": no <Parameters> or <DriverParameters> element";
        return false;
      }
    }
    // Params may be just a file name, so the log folder is looked up in the document's text with
    // the same additions made.
    std::string shownText = extra.empty() ? text : AddParameters(text, extra);
    Log.Setup(ParameterValue(shownText, "LogsFolderPath"), D.Path(), O.Instance);
    return true;
  }

  // Runs the commands in order; returns the process exit code.
  int Run(const std::vector<TCommand>& commands) {
    // Holds the code of the first failure, 0 while there is none.
    int exitCode = 0;
    for (const auto& c : commands) {
      const TCommandInfo* info = FindCommand(c.Name);
      // Not tested for null: the commands come from Main, which has checked their names, or are
      // one of two fixed names from RunPreview.
      if (info->NeedsInstance && !Live) {
        // Starts the instance for a command that needs one. After a failed start the command is
        // still tried when KeepGoing is set; otherwise the run ends here.
        int code = ExitCodeFor(DoInit(true, true));
        if (code != 0 && !Failed(code, exitCode)) break;
      }
      int code = Execute(c);
      if (code != 0 && !Failed(code, exitCode)) break;
    }
    // Reached after a break as well, so an instance that is live at that point is released whether
    // or not the commands succeeded.
    if (Live) {
      D.Done(O.Instance);
      Live = false;
    }
    return exitCode;
  }

 private:
  TDriver& D;
  const TOptions& O;
  // What the driver's init gets: XML text, or the name of the parameters file when nothing was
  // added to it.
  std::string Params;
  TLogWatch Log;
  // Set by DoInit unless the driver answered 5, cleared by done and at the end of Run.
  bool Live = false;
  // The record of the command in progress, printed as one line in JSON mode.
  nlohmann::json Rec;

  // Text for the person: standard output, or nowhere in JSON mode.
  std::ostream& Out() { return O.Json ? NullStream() : std::cout; }

  // Without JSON mode the record is still filled but not printed, so the commands need no test of
  // their own.
  void Emit() {
    if (O.Json) EmitJson(Rec);
  }

  // Records a failure; true when the session goes on.
  bool Failed(int code, int& exitCode) {
    // Later failures do not replace the first one: with KeepGoing, codes 0, a, 0, b make the
    // process end with a.
    if (exitCode == 0) exitCode = code;
    return O.KeepGoing;
  }

  // Starts a new record, dropping the fields of the previous command, so it must run before
  // anything is stored in Rec. On the terminal an XML argument is shortened to "<xml>"; the record
  // keeps it in full.
  void Header(const TCommand& c) {
    Rec = {{"type", "result"}, {"command", c.Name}, {"args", c.Args}};
    Out() << "\n== " << c.Name;
    for (const auto& a : c.Args) Out() << " " << (IsXmlText(a) ? std::string("<xml>") : a);
    Out() << "\n" << std::flush;
  }

  // The last call's outcome as the driver reports it.
  int32_t Outcome(int32_t code) {
    // Asks the driver for the text that goes with the last call, so no other driver call should
    // come between that call and this one. The text is length-prefixed: byte 0 is its length and
    // the characters follow.
    XeloLogicError info{};
    D.GetLastLogicError(O.Instance, &info);
    std::string message(reinterpret_cast<const char*>(info.TextUtf8 + 1), info.TextUtf8[0]);
    Out() << "result: " << code << " " << ResultName(code);
    if (!message.empty()) Out() << " - " << message;
    Out() << "\n" << std::flush;
    Rec["result"] = ResultJson(code, message);
    return code;
  }

  // Creates the instance. `withReturn` chooses the call that also fills an XML answer. `automatic`
  // is the start Run makes by itself: no Header has run for it and no Execute surrounds it, so it
  // builds and emits its own record, while an explicit init leaves that to its caller.
  int32_t DoInit(bool withReturn, bool automatic) {
    if (automatic) {
      Out() << "\n== init (automatic)\n";
      Rec = {{"type", "result"}, {"command", "init"}, {"args", nlohmann::json::array()}, {"automatic", true}};
    }
    // Zero-filled, so an answer the driver leaves alone reads as empty. Without an answer the
    // vector has no elements, which is why each look at answer[0] tests withReturn first.
    std::vector<char> answer(withReturn ? XeloXmlAnswerSize : 0);
    int32_t code;
    {
      // The block ends the progress thread before the result is printed. The other calls below are
      // wrapped in the same way.
      TProgress progress(Log, "init", !O.Quiet);
      code = withReturn ? D.InitXML(O.Instance, Params.c_str(), &DialogCallback, nullptr, answer.data())
                        : D.Init(O.Instance, Params.c_str(), &DialogCallback, nullptr);
    }
    // The instance exists whatever the code: release it at the end.
    if (code != 5) Live = true;
    // An automatic start does not print its answer, but the record carries it.
    if (withReturn && !automatic && answer[0]) Out() << PrettyXml(answer.data()) << "\n";
    if (withReturn && answer[0]) Rec["xml"] = std::string(answer.data());
    // With no instance there is none to ask for an error text, so the code is printed alone and
    // Outcome is skipped.
    if (!Live) {
      Out() << "result: " << code << " " << ResultName(code) << "\n";
      Rec["result"] = ResultJson(code, "");
      Rec["exit"] = ExitCodeFor(code);
      if (automatic) Emit();
      return code;
    }
    Outcome(code);
    std::string where = Log.Where();
    Out() << "log: " << where << "\n" << std::flush;
    Rec["log"] = where;
    Rec["exit"] = ExitCodeFor(code);
    if (automatic) Emit();
    return code;
  }

  // Checks a document argument; the driver gets it as given (file name or text).
  bool DocumentArgument(const std::string& arg) {
    // False means the message is already out and stored in the record; callers just return the
    // exit code for a file error.
    if (IsXmlText(arg) || ReadableFile(arg)) return true;
    Error("cannot read the document file " + arg);
    return false;
  }

  // A failure of the host itself (a file, a number), not of the driver.
  void Error(const std::string& message) {
    // Leaves the record to be emitted by Execute, so the message and the exit code arrive
    // together.
    Out() << "error: " << message << "\n";
    Rec["error"] = message;
  }

  // Wraps a command so that it yields one record with its exit code, whichever branch returned.
  int Execute(const TCommand& c) {
    int code = ExecuteOne(c);
    Rec["exit"] = code;
    Emit();
    return code;
  }

  // Carries out one command and returns its exit code. The branches share a pattern: check the
  // arguments, make the driver call inside a progress block, show what came back, then let Outcome
  // print the result. A bad argument returns before the driver is called.
  int ExecuteOne(const TCommand& c) {
    Header(c);
    const std::string& name = c.Name;
    // A missing argument reads as empty text, so branches can ask for optional ones without
    // checking the count.
    auto arg = [&](size_t i) { return i < c.Args.size() ? c.Args[i] : std::string(); };
    auto number = [&](size_t i, int64_t fallback, int64_t& value) {
      // The comma expression stores the fallback and then yields true, whatever the fallback is.
      if (i >= c.Args.size()) return (value = fallback), true;
      if (ParseInt(c.Args[i], value)) return true;
      Error(c.Args[i] + " is not a number");
      return false;
    };
    int64_t n = 0;
    if (name == "echo") {
      Out() << arg(0) << "\n";
      Rec["text"] = arg(0);
      return 0;
    }
    if (name == "init" || name == "init-plain") {
      // A second init is passed on to the driver so that its answer can be seen. Live does not
      // change, since the first instance goes on existing.
      if (Live) {
        Out() << "instance " << O.Instance << " exists already; the driver answers:\n";
        int32_t code = D.InitXML(O.Instance, Params.c_str(), &DialogCallback, nullptr, nullptr);
        Out() << "result: " << code << " " << ResultName(code) << "\n";
        Rec["result"] = ResultJson(code, "");
        return ExitCodeFor(code);
      }
      return ExitCodeFor(DoInit(name == "init", false));
    }
    if (name == "done") {
      // Releasing what is not there is no failure. Clearing Live keeps Run from releasing a second
      // time and makes the next command that needs an instance start a new one.
      if (Live) D.Done(O.Instance);
      Live = false;
      Out() << "instance " << O.Instance << " released\n";
      return 0;
    }
    if (name == "max-protocol") {
      int32_t version = D.MaxProtocolSupported();
      Out() << "highest host protocol version: " << version << "\n";
      Rec["maxProtocol"] = version;
      return 0;
    }
    if (name == "started") {
      // Marks the place in the log before the call.
      Log.Begin();
      {
        TProgress progress(Log, "started", !O.Quiet);
        D.Started(O.Instance);
      }
      Out() << "started\n";
      return 0;
    }
    if (name == "status") {
      // The mask defaults to all known fields and may be given in hex, since ParseInt takes the 0x
      // prefix.
      if (!number(0, kAllStatusFields, n)) return kExitUsage;
      // Zeroed first, so a field the driver does not touch is shown as 0; Size is the one field
      // set for the call.
      XeloStatus status{};
      status.Size = sizeof status;
      Log.Begin();
      int32_t code;
      {
        TProgress progress(Log, "status", !O.Quiet);
        code = D.GetStatus(O.Instance, &status, static_cast<int32_t>(n));
      }
      // The log text since Begin shows which fields were filled with defaults. It has to be taken
      // right after the call, before another one adds lines.
      std::string logText = Log.End("GetStatus");
      // Printed whatever the code is, with the mask that was asked for; the notes tell which
      // values are defaults.
      Out() << StatusTable(status, static_cast<int32_t>(n), DefaultedFields(logText));
      Rec["mask"] = MaskHex(static_cast<int32_t>(n));
      Rec["status"] = StatusJson(status, static_cast<int32_t>(n), DefaultedFields(logText));
      return ExitCodeFor(Outcome(code));
    }
    if (name == "fiscal") {
      if (!DocumentArgument(arg(0))) return kExitHostFile;
      XeloStatus status{};
      status.Size = sizeof status;
      // The status record points into this buffer, so it must live until the reply has been read.
      // A zero first byte means there was no reply.
      std::vector<char> reply(XeloXmlAnswerSize, '\0');
      status.XMLBuffer = reply.data();
      status.XMLBufferSize = static_cast<int32_t>(reply.size());
      int32_t filled = 0;
      Log.Begin();
      int32_t code;
      {
        // The item count lets the progress line say "item 3 of 12"; a document that cannot be
        // counted gives 0 and leaves out the total.
        TProgress progress(Log, "fiscal", !O.Quiet, CountItems(arg(0)));
        code = D.FiscalDocument(O.Instance, arg(0).c_str(), &status, &filled);
      }
      std::string logText = Log.End("FiscalDocument");
      Out() << "FilledFields: " << MaskText(filled) << "\n";
      // Unlike the status command, this shows just the fields the driver reports as filled. The
      // record gets a status entry in either case, with no fields when the mask is 0.
      if (filled) Out() << StatusTable(status, filled, DefaultedFields(logText));
      if (reply[0]) Out() << "reply XML:\n" << PrettyXml(reply.data()) << "\n";
      Rec["filledFields"] = MaskHex(filled);
      Rec["status"] = StatusJson(status, filled, DefaultedFields(logText));
      if (reply[0]) Rec["reply"] = std::string(reply.data());
      return ExitCodeFor(Outcome(code));
    }
    if (name == "unfiscal" || name == "display") {
      if (!DocumentArgument(arg(0))) return kExitHostFile;
      // The optional second argument is passed to the driver as it is, 0 when left out.
      if (!number(1, 0, n)) return kExitUsage;
      // Both exports take the same arguments, so one call through the chosen pointer serves the
      // two commands.
      auto call = name == "unfiscal" ? D.UnfiscalPrint : D.CustomerDisplay;
      int32_t code;
      {
        TProgress progress(Log, name, !O.Quiet);
        code = call(O.Instance, arg(0).c_str(), static_cast<int32_t>(n));
      }
      return ExitCodeFor(Outcome(code));
    }
    if (name == "program") {
      if (!DocumentArgument(arg(0))) return kExitHostFile;
      int32_t code;
      {
        TProgress progress(Log, name, !O.Quiet);
        code = D.Program(O.Instance, arg(0).c_str());
      }
      return ExitCodeFor(Outcome(code));
    }
    if (name == "drawer") {
      // Without an argument the drawer number passed is 1.
      if (!number(0, 1, n)) return kExitUsage;
      int32_t code;
      {
        TProgress progress(Log, name, !O.Quiet);
        code = D.OpenDrawer(O.Instance, static_cast<int32_t>(n));
      }
      return ExitCodeFor(Outcome(code));
    }
    if (name == "zreport") {
      // One mebibyte, 1048576 bytes. `size` goes in as the room available and comes back as the
      // length of the data.
      std::vector<char> data(1 << 20);
      int32_t size = static_cast<int32_t>(data.size());
      int32_t code;
      {
        TProgress progress(Log, name, !O.Quiet);
        code = D.GetZReportData(O.Instance, data.data(), &size);
      }
      Out() << "Z report data: " << size << " bytes\n";
      Rec["size"] = size;
      // The reported size is checked against both ends of the buffer before it is used as a
      // length, and nothing is saved after a failed call.
      if (code == 0 && !arg(0).empty() && size >= 0 && static_cast<size_t>(size) <= data.size()) {
        std::ofstream out(arg(0), std::ios::binary);
        if (!out.write(data.data(), size)) {
          Error("cannot write " + arg(0));
          // Leaves before Outcome, so the record holds the file error and no driver result.
          return kExitHostFile;
        }
        Out() << "saved to " << arg(0) << "\n";
        Rec["savedTo"] = arg(0);
      }
      return ExitCodeFor(Outcome(code));
    }
    if (name == "menu") {
      if (!DocumentArgument(arg(0))) return kExitHostFile;
      std::vector<char> answer(XeloXmlAnswerSize, '\0');
      // The export takes the address of a pointer, hence a variable beside the buffer itself.
      char* buffer = answer.data();
      int32_t code;
      {
        TProgress progress(Log, name, !O.Quiet);
        code = D.MenuOperation(O.Instance, arg(0).c_str(), &buffer);
      }
      if (answer[0]) Out() << "answer:\n" << PrettyXml(answer.data()) << "\n";
      if (answer[0]) Rec["answer"] = std::string(answer.data());
      return ExitCodeFor(Outcome(code));
    }
    if (name == "options") {
      uint64_t mask = 0;
      // 256 bytes hold a length byte and up to 255 characters, the limit passed to the call.
      // Zero-filled, so a text the driver leaves alone reads as empty.
      unsigned char driverName[256] = {}, version[256] = {}, message[256] = {};
      int32_t code = D.GetOptions(O.Instance, &mask, driverName, 255, version, 255, message, 255);
      auto text = [](const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); };
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%016llX", static_cast<unsigned long long>(mask));
      Out() << "driver:  " << text(driverName) << "\n"
                << "version: " << text(version) << "\n";
      if (message[0]) Out() << "message: " << text(message) << "\n";
      Out() << "options: " << hex << "\n";
      nlohmann::json names = nlohmann::json::array();
      // Lists the set bits by number: a mask of 0x5 gives 0 and 2.
      for (int bit = 0; bit < 64; ++bit)
        if (mask >> bit & 1) {
          // The name table covers kOptionCount bits; a bit beyond it is still listed, as
          // "(unknown)", and not looked up.
          const char* option = bit < kOptionCount ? OptionName(bit) : "(unknown)";
          Out() << "  " << (bit < 10 ? " " : "") << bit << " " << option << "\n";
          names.push_back(option);
        }
      Rec["driver"] = text(driverName);
      Rec["version"] = text(version);
      if (message[0]) Rec["message"] = text(message);
      Rec["options"] = hex;
      Rec["optionNames"] = names;
      return ExitCodeFor(Outcome(code));
    }
    if (name == "last-error") {
      XeloLogicError info{};
      // Reads the stored error on request. The code found there does not become the exit code: the
      // command itself worked.
      D.GetLastLogicError(O.Instance, &info);
      std::string utf8(reinterpret_cast<const char*>(info.TextUtf8 + 1), info.TextUtf8[0]);
      Out() << "size " << info.Size << ", code " << info.Code << " " << ResultName(info.Code)
                << (utf8.empty() ? "" : ": " + utf8) << "\n";
      Rec["lastError"] = ResultJson(info.Code, utf8);
      Rec["lastError"]["size"] = info.Size;
      return 0;
    }
    // Reached only by a name that has a row in kCommands and no branch above.
    return kExitUsage;
  }
};

// Splits a script line: a command word, then either the rest as one XML
// text or blank-separated words ("..." keeps blanks).
bool SplitLine(const std::string& line, TCommand& command) {
  // The carriage return counts as a blank, so a script with Windows line ends splits the same way.
  size_t at = line.find_first_not_of(" \t\r");
  // False tells the caller to skip the line: it is blank or a comment.
  if (at == std::string::npos || line[at] == '#') return false;
  size_t end = line.find_first_of(" \t\r", at);
  command.Name = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (end == std::string::npos) return true;
  std::string rest = line.substr(end);
  size_t first = rest.find_first_not_of(" \t");
  if (first == std::string::npos) return true;
  rest = rest.substr(first);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  // XML is taken whole, without looking at quotes, because its attributes contain quotes and
  // blanks of their own.
  if (command.Name == "echo" || IsXmlText(rest)) {
    // echo prints the rest of the line as written; quotes around all of it
    // are a script's way of saying so and are not printed.
    if (command.Name == "echo" && rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
      rest = rest.substr(1, rest.size() - 2);
    command.Args.push_back(rest);
    return true;
  }
  // The rest is split by hand: "my doc.xml" 1 in a script becomes the two words my doc.xml and 1.
  // Quotes toggle and are dropped, also inside a word, and an unclosed one runs to the end of the
  // line.
  std::string word;
  // `any` records that a word has begun even if it has no characters, so "" yields an empty
  // argument while repeated blanks yield none.
  bool quoted = false, any = false;
  for (char ch : rest) {
    if (ch == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (ch == ' ' || ch == '\t')) {
      if (any) command.Args.push_back(word);
      word.clear();
      any = false;
    } else {
      word += ch;
      any = true;
    }
  }
  // The last word has no blank behind it to end it.
  if (any) command.Args.push_back(word);
  return true;
}

// Checks the name and the number of arguments. The message starts with Where, which is empty for
// commands from the command line.
bool CheckArity(const TCommand& c, std::string& error) {
  const TCommandInfo* info = FindCommand(c.Name);
  if (!info) {
    error = c.Where + "unknown command \"" + c.Name + "\"";
    return false;
  }
  int count = static_cast<int>(c.Args.size());
  if (count < info->Required || count > info->Required + info->Optional) {
    error = c.Where + c.Name + " takes " + std::to_string(info->Required) +
            (info->Optional ? " to " + std::to_string(info->Required + info->Optional) : "") + " argument(s)";
    return false;
  }
  return true;
}

// A failure of the host itself: a line on standard error and, in JSON mode,
// an error record on standard output; returns the exit code.
int Fail(const TOptions& o, const std::string& message, int exitCode) {
  std::cerr << "xelo-host: " << message << "\n";
  if (exitCode == kExitUsage) std::cerr << "Try 'xelo-host --help'.\n";
  if (o.Json) EmitJson(ErrorJson(message, exitCode));
  return exitCode;
}

bool LoadDriver(const TOptions& o, TDriver& driver) {
  // Reports a failure itself, so callers only return the exit code.
  if (driver.Load(o.Lib.empty() ? DefaultLibraryPath() : o.Lib)) return true;
  Fail(o, driver.Error(), kExitLibrary);
  return false;
}

// A scratch folder for a driver log nobody needs, removed with the object.
struct TScratch {
  // Empty when the folder could not be made; the destructor then removes nothing.
  std::string Path;
  TScratch() {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/xelo-host-XXXXXX";
    if (mkdtemp(pattern)) Path = pattern;
  }
  ~TScratch() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
};

// The first line a program prints for --version, or empty.
std::string VersionOf(const std::string& program) {
  std::string command = "'" + program + "' --version 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  // Zero-filled and one line long at most; longer output is cut at 255 characters.
  char line[256] = {};
  bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  // A program that is not there prints nothing on its standard output, which ends as empty text.
  std::string text = got ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Collects the versions of the host, the simulator and the driver. A missing simulator or library
// is shown in the output and does not change the exit code, which is 0.
int ShowVersion(const TOptions& o) {
  nlohmann::json record = {{"type", "version"}, {"host", XELO_VERSION_TEXT}};
  std::string sim = VersionOf(SimulatorPath(o.Sim));
  // Keeps the word after the last blank. Without a blank rfind gives npos, and npos + 1 is 0, so
  // the whole text is kept.
  record["simulator"] = sim.empty() ? nlohmann::json() : nlohmann::json(sim.substr(sim.rfind(' ') + 1));
  // The driver says its version even when no register is there: a start on
  // a port that does not exist fails, the instance answers XeloGetOptions.
  TDriver driver;
  std::string driverText;
  if (driver.Load(o.Lib.empty() ? DefaultLibraryPath() : o.Lib)) {
    TScratch scratch;
    const int32_t instance = 2147483000;
    std::string params = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xmlConfig ProtocolVersion=\"32\"><Parameters>"
                         "<PortPath>/nonexistent/xelo-version</PortPath><LogsFolderPath>" + XmlEscape(scratch.Path) +
                         "</LogsFolderPath></Parameters></xmlConfig>";
    // No dialog callback is passed for this start, which is expected to fail.
    int32_t code = driver.Init(instance, params.c_str(), nullptr, nullptr);
    uint64_t mask = 0;
    unsigned char name[256] = {}, version[256] = {}, message[256] = {};
    // Code 5 means no instance was made, so there is nothing to ask or release; the version then
    // stays empty.
    if (code != 5) {
      driver.GetOptions(instance, &mask, name, 255, version, 255, message, 255);
      driver.Done(instance);
    }
    driverText = std::string(reinterpret_cast<const char*>(version + 1), version[0]);
    record["driver"] = driverText;
    record["driverName"] = std::string(reinterpret_cast<const char*>(name + 1), name[0]);
    record["library"] = driver.Path();
  } else {
    // The text output below looks for driverError to tell whether the library was loaded, so it
    // must be set in this branch and not in the other.
    record["driver"] = nullptr;
    record["driverError"] = driver.Error();
  }
  if (o.Json) {
    EmitJson(record);
    return 0;
  }
  std::cout << "xelo-host " << XELO_VERSION_TEXT << "\n"
            << "simulator: " << (sim.empty() ? "not found (" + SimulatorPath(o.Sim) + ")" : sim) << "\n"
            << "driver: "
            << (record.contains("driverError") ? record["driverError"].get<std::string>()
                                               : driverText + " (" + driver.Path() + ")")
            << "\n";
  return 0;
}

// Lists the serial devices and, with --probe, asks them for a register. A plain listing ends with
// 0 even if it is empty; a probe ends with 0 only if some port answered.
int RunPorts(const TOptions& o, const std::vector<std::string>& args) {
  bool probe = false;
  TProbeSettings settings;
  settings.Speeds = FamilySpeeds();
  std::vector<std::string> named;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    int64_t n = 0;
    if (a == "--probe") {
      probe = true;
    } else if (a == "--probe-timeout") {
      // The bounds also ensure that the value fits the int it is stored in.
      if (i + 1 >= args.size() || !ParseInt(args[i + 1], n) || n < 100 || n > 600000)
        return Fail(o, "--probe-timeout needs milliseconds (100 to 600000)", kExitUsage);
      settings.SilenceMs = static_cast<int>(n);
      ++i;
    } else if (a == "--speeds") {
      if (i + 1 >= args.size()) return Fail(o, "--speeds needs a list such as 115200,57600", kExitUsage);
      // A given list replaces the family's speeds, and its order is the order they are tried in.
      settings.Speeds.clear();
      std::stringstream list(args[++i]);
      std::string item;
      // An empty item, as in "115200,,57600", fails as a number, so a slip in the list is reported
      // and not passed over.
      while (std::getline(list, item, ','))
        if (!ParseInt(item, n) || n <= 0 || n > 4000000)
          return Fail(o, "--speeds: " + item + " is not a line speed", kExitUsage);
        else
          settings.Speeds.push_back(static_cast<int>(n));
      // An empty argument gives getline no item at all, so the loop above has nothing to refuse.
      if (settings.Speeds.empty()) return Fail(o, "--speeds: no speed given", kExitUsage);
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail(o, "ports: unknown option " + a, kExitUsage);
    } else {
      named.push_back(a);
    }
  }
  if (!named.empty() && !probe) return Fail(o, "ports: name ports only with --probe", kExitUsage);

  std::string root = o.DevRoot;
  // The option wins over the environment variable, and that over /dev.
  if (root.empty() && std::getenv("XELO_DEV_ROOT")) root = std::getenv("XELO_DEV_ROOT");
  if (root.empty()) root = "/dev";
  const std::vector<TPortEntry> listed = ListPorts(root);
  if (!o.Json) std::cout << (listed.empty() ? "no serial devices in " + root + "\n" : "");
  for (const TPortEntry& e : listed) {
    if (o.Json) {
      EmitJson({{"type", "port"}, {"path", e.Path}, {"kind", e.Kind}, {"target", e.Target}, {"mode", e.Mode},
                {"owner", e.Owner}, {"group", e.Group}, {"mayOpen", e.MayOpen}, {"note", e.Why}});
      continue;
    }
    std::cout << e.Path;
    if (!e.Target.empty()) std::cout << " -> " << e.Target;
    std::cout << "\n    ";
    // Three cases: no mode known, so the remark stands alone; something other than a character
    // device, whose mode does not start with "c"; and a real device, where the right to open it
    // matters.
    if (e.Mode.empty())
      std::cout << e.Why << "\n";
    else if (e.Mode[0] != 'c')
      std::cout << e.Mode << " " << e.Owner << ":" << e.Group << ", " << e.Why << "\n";
    else
      std::cout << e.Mode << " " << e.Owner << ":" << e.Group << ", "
                << (e.MayOpen ? "you may open it" : "you may not open it") << (e.Why.empty() ? "" : ": " + e.Why)
                << "\n";
  }
  // A plain listing ends here and does not need the driver library.
  if (!probe) return 0;

  TDriver driver;
  if (!LoadDriver(o, driver)) return kExitLibrary;
  bool found = false;
  const std::vector<std::string> targets = ProbeTargets(listed, named);
  if (!o.Json) std::cout << "\nprobing " << targets.size() << " port(s)\n";
  for (const std::string& port : targets) {
    if (!o.Json) std::cout << port << "\n" << std::flush;
    // Shows each speed's outcome while the port is still being probed. JSON mode prints nothing
    // here and gets the same lines in the record's "tried" list.
    TProbeResult r = ProbePort(driver, port, settings, [&](const std::string& outcome) {
      if (!o.Json) std::cout << "    " << outcome << "\n" << std::flush;
    });
    // The loop does not stop at the first register, so several on one machine are reported.
    found = found || r.Found;
    if (o.Json) {
      nlohmann::json record = {{"type", "probe"}, {"port", port}, {"skipped", r.Skipped}, {"found", r.Found},
                               {"tried", r.Tried}};
      // The reason and the identification are added only where they apply, so a reader must test
      // "skipped" and "found" before using them.
      if (r.Skipped) record["why"] = r.Why;
      if (r.Found) {
        record["speed"] = r.Speed;
        record["model"] = r.Model;
        record["serial"] = r.Serial;
        record["fn"] = r.Fn;
      }
      EmitJson(record);
      continue;
    }
    if (r.Skipped) {
      std::cout << "    skipped, nothing sent: " << r.Why << "\n";
      continue;
    }
    if (r.Found)
      std::cout << "    found: " << port << " at " << r.Speed << " baud: model " << r.Model << ", serial number "
                << r.Serial << ", FN " << r.Fn << "\n";
  }
  if (!o.Json) std::cout << (found ? "" : "no register answered\n");
  return found ? 0 : kExitNotFound;
}

// The text after "СДАЧА" on the tape: the change the register gave.
std::string ChangeOnTape(const std::string& tape) {
  size_t at = tape.find("СДАЧА");
  if (at == std::string::npos) return {};
  size_t end = tape.find('\n', at);
  std::string line = tape.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // Starts behind the word itself, whose size() counts bytes and not letters, and skips blanks and
  // equals signs: after the word, "  =5.00" gives "5.00".
  size_t value = line.find_first_not_of(" =", std::string("СДАЧА").size());
  return value == std::string::npos ? std::string() : line.substr(value);
}

// Shows what a register would print for a document. It starts a private simulator, runs the
// document through an ordinary session on the simulator's device, then reads the tape file. The
// exit code is the session's, or that of a failed preparation.
int RunPreview(const TOptions& o, const std::vector<std::string>& args) {
  // These options would name a real device or a document that may name one, so they are refused
  // and not ignored.
  if (!o.Port.empty() || !o.Params.empty() || !o.Baud.empty())
    return Fail(o, "preview never opens a register: leave out --port, --baud and --params", kExitUsage);
  std::string document;
  // The shift starts open. A --shift from the user is added behind this pair and does not replace
  // it.
  std::vector<std::string> simArgs = {"--shift", "open"};
  // Accepts the version or the code itself: "1.1" and "3" both pass 3 to the simulator.
  static const std::pair<const char*, const char*> kFfd[] = {{"1.05", "2"}, {"1.1", "3"}, {"1.2", "4"},
                                                             {"2", "2"},    {"3", "3"},   {"4", "4"}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves `i` past it; false when there is none.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--ffd") {
      if (!value(v)) return Fail(o, "--ffd needs 1.05, 1.1 or 1.2", kExitUsage);
      const char* code = nullptr;
      for (const auto& [name, number] : kFfd)
        if (v == name) code = number;
      if (!code) return Fail(o, "--ffd " + v + ": give 1.05, 1.1 or 1.2", kExitUsage);
      simArgs.insert(simArgs.end(), {"--ffd", code});
    } else if (a == "--sno" || a == "--shift" || a == "--cash" || a == "--model" || a == "--firmware") {
      if (!value(v)) return Fail(o, a + " needs a value", kExitUsage);
      int64_t n;
      // The shift is a word and the firmware free text; the other three must be numbers.
      if (a != "--shift" && a != "--firmware" && !ParseInt(v, n)) return Fail(o, a + ": " + v + " is not a number", kExitUsage);
      if (a == "--shift" && v != "open" && v != "closed") return Fail(o, "--shift: open or closed", kExitUsage);
      // Option and value go to the simulator under the same name, so the names accepted here must
      // be ones it knows.
      simArgs.insert(simArgs.end(), {a, v});
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail(o, "preview: unknown option " + a, kExitUsage);
    } else if (document.empty()) {
      document = a;
    } else {
      return Fail(o, "preview takes one document", kExitUsage);
    }
  }
  if (document.empty()) return Fail(o, "preview needs a document", kExitUsage);
  if (!IsXmlText(document) && !ReadableFile(document))
    return Fail(o, "cannot read the document file " + document, kExitHostFile);
  std::string text = document;
  // Read only to find out the document's kind; the session gets the argument as the user gave it.
  if (!IsXmlText(document)) ReadFile(document, text);
  // The document's kind decides the call, as it does for a host.
  const bool unfiscal = text.find("<Unfiscal") != std::string::npos && text.find("<FiscalDocument") == std::string::npos;

  TDriver driver;
  if (!LoadDriver(o, driver)) return kExitLibrary;
  // Declared before the simulator, so it is destroyed after it: the folder with the tape goes only
  // when the process that writes there has ended.
  TScratch scratch;
  if (scratch.Path.empty()) return Fail(o, "no scratch folder in /tmp", kExitHostFile);
  const std::string tapeFile = scratch.Path + "/tape.txt";
  TSimProcess sim;
  std::string error;
  if (!sim.Start(SimulatorPath(o.Sim), simArgs, tapeFile, error)) return Fail(o, error, kExitSimulator);

  // A copy, so that the caller's options stay as they are. The session refers to it, so it must
  // live as long as the session does.
  TOptions run = o;
  run.Port = sim.Device();
  // The logs lie in the scratch folder and disappear with it.
  run.LogDir = scratch.Path + "/logs";
  run.Batch = true;
  run.KeepGoing = false;
  TSession session(driver, run);
  if (!session.PrepareParameters(error)) return Fail(o, error, kExitHostFile);
  TCommand command;
  command.Name = unfiscal ? "unfiscal" : "fiscal";
  command.Args.push_back(document);
  int exitCode = session.Run({command});
  // The tape is written line by line as the register prints.
  std::string tape;
  // A tape that cannot be read leaves the text empty, which is shown as nothing printed.
  ReadFile(tapeFile, tape);
  sim.Stop();
  const std::string change = ChangeOnTape(tape);
  if (o.Json) {
    nlohmann::json lines = nlohmann::json::array();
    std::stringstream in(tape);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    nlohmann::json record = {{"type", "preview"}, {"document", document}, {"tape", lines}, {"exit", exitCode}};
    if (!change.empty()) record["change"] = change;
    EmitJson(record);
    return exitCode;
  }
  std::cout << "\n== tape of the simulated register\n" << (tape.empty() ? "(nothing printed)\n" : tape);
  if (!tape.empty() && tape.back() != '\n') std::cout << "\n";
  std::cout << "== end of tape\n";
  if (!change.empty()) std::cout << "change: " << change << "\n";
  std::cout << (exitCode == 0 ? "the document went through; nothing was sent to a real register\n"
                              : "the register would refuse it (exit code " + std::to_string(exitCode) +
                                    "); nothing was sent to a real register\n");
  return exitCode;
}

// Parses the options, then branches: help and version end early, ports and preview take over the
// remaining words, and everything else becomes a list of commands for one session. Commands are
// parsed and checked in full before the library is loaded.
int Main(int argc, char** argv) {
  TOptions o;
  // Looks for --json ahead of the real pass, so an error in an option that stands before it is
  // reported as JSON too.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--json") o.Json = true;
  std::vector<std::string> rest;
  bool help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool missing = false;
    auto value = [&](std::string& target) {
      // Sets `missing` and returns false in one expression. The test at the end of the loop body
      // then reports it for the options that ignore the return value.
      if (i + 1 >= argc) return !(missing = true);
      target = argv[++i];
      return true;
    };
    std::string instance;
    if (a == "-h" || a == "--help") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "--json") {
      o.Json = true;
    } else if (a == "--quiet") {
      o.Quiet = true;
    } else if (a == "--dev-root") {
      value(o.DevRoot);
    } else if (a == "--sim") {
      value(o.Sim);
    } else if (a == "--lib") {
      value(o.Lib);
    } else if (a == "--params") {
      value(o.Params);
    } else if (a == "--port") {
      value(o.Port);
    } else if (a == "--baud") {
      value(o.Baud);
    } else if (a == "--log-dir") {
      value(o.LogDir);
    } else if (a == "--log-level") {
      value(o.LogLevel);
    } else if (a == "-n" || a == "--instance") {
      int64_t n;
      if (value(instance) && (!ParseInt(instance, n) || n < INT32_MIN || n > INT32_MAX))
        return Fail(o, "the instance number " + instance + " is not a 32-bit number", kExitUsage);
      o.Instance = static_cast<int32_t>(n);
    } else if (a == "--script") {
      value(o.Script);
    } else if (a == "--keep-going") {
      o.KeepGoing = true;
    } else if (a == "--answer") {
      value(o.Answer);
    } else if (a == "--batch") {
      o.Batch = true;
    } else if (a == "--interactive") {
      o.ForceInteractive = true;
    } else if (a == "--dialog-codepage") {
      value(o.DialogCodePage);
    } else if (a.size() > 1 && a[0] == '-' && rest.empty()) {
      return Fail(o, "unknown option " + a, kExitUsage);
    } else {
      // Once a command has been seen, an unknown word with a dash is kept as an argument, as
      // "ports --probe" needs. The options known above are still recognised there.
      rest.push_back(a);
    }
    if (missing) return Fail(o, a + " needs a value", kExitUsage);
  }
  if (help || (!rest.empty() && rest[0] == "help")) {
    // "help CMD" and "CMD --help" show the command's part.
    // "help" alone is everything; "help --help" is the help command's part.
    std::string command = rest.empty() ? "" : rest[0] != "help" ? rest[0] : rest.size() > 1 ? rest[1] : help ? "help" : "";
    std::string text = command.empty() ? FullHelp() : CommandHelp(command);
    // The help text doubles as the test of the name: empty means there is no such command.
    if (text.empty()) return Fail(o, "unknown command \"" + command + "\"", kExitUsage);
    if (o.Json)
      EmitJson({{"type", "help"}, {"command", command}, {"text", text}});
    else
      std::cout << text;
    return 0;
  }
  if (version) return ShowVersion(o);

  TDialogPolicy policy;
  // Dialogs are put to the person only when standard input is free for answers: it must be a
  // terminal and not the source of the script. --interactive overrides that test, and --batch
  // overrides both.
  policy.Interactive = !o.Batch && (o.ForceInteractive || (isatty(0) && o.Script != "-"));
  policy.Answer = o.Answer;
  policy.CodePage = o.DialogCodePage;
  policy.Json = o.Json;
  // Set before the branches below, since each of them can lead to driver calls that raise dialogs.
  SetDialogPolicy(policy);

  // These two read their own options and do not use the table of commands.
  if (!rest.empty() && (rest[0] == "ports" || rest[0] == "preview")) {
    if (!o.Script.empty()) return Fail(o, rest[0] + " does not go with --script", kExitUsage);
    std::vector<std::string> args(rest.begin() + 1, rest.end());
    return rest[0] == "ports" ? RunPorts(o, args) : RunPreview(o, args);
  }

  std::vector<TCommand> commands;
  std::string error;
  if (!o.Script.empty()) {
    if (!rest.empty()) return Fail(o, "give commands either on the command line or with --script", kExitUsage);
    std::ifstream file;
    std::istream* in = &std::cin;
    if (o.Script != "-") {
      // Tested first because opening a folder can succeed although it holds nothing to read.
      if (ReadableFile(o.Script)) file.open(o.Script);
      if (!file.is_open() || !file) return Fail(o, "cannot read the script " + o.Script, kExitHostFile);
      in = &file;
    }
    std::string line;
    // Counts skipped lines as well, so the number in a message matches the one an editor shows.
    for (int number = 1; std::getline(*in, line); ++number) {
      TCommand c;
      if (!SplitLine(line, c)) continue;
      c.Where = o.Script + ":" + std::to_string(number) + ": ";
      // The whole script is read before anything runs, so a mistake in its last line stops it
      // before the first command reaches the driver.
      if (!CheckArity(c, error)) return Fail(o, error, kExitUsage);
      commands.push_back(std::move(c));
    }
  } else {
    // On the command line an optional argument is taken when it is not the
    // name of a command.
    for (size_t i = 0; i < rest.size();) {
      TCommand c;
      c.Name = rest[i++];
      const TCommandInfo* info = FindCommand(c.Name);
      if (!info) return Fail(o, "unknown command \"" + c.Name + "\"", kExitUsage);
      // Required arguments are taken even when they look like a command name, so a document file
      // may be called "status".
      for (int k = 0; k < info->Required && i < rest.size(); ++k) c.Args.push_back(rest[i++]);
      // An optional argument gives way to a command name: "status drawer 2" is status without a
      // mask, then drawer with 2.
      for (int k = 0; k < info->Optional && i < rest.size() && !FindCommand(rest[i]); ++k) c.Args.push_back(rest[i++]);
      if (!CheckArity(c, error)) return Fail(o, error, kExitUsage);
      commands.push_back(std::move(c));
    }
  }
  if (commands.empty()) return Fail(o, "no command given", kExitUsage);

  // Declared before the session, which refers to it and so must be destroyed first.
  TDriver driver;
  if (!LoadDriver(o, driver)) return kExitLibrary;
  TSession session(driver, o);
  if (!session.PrepareParameters(error)) return Fail(o, error, kExitHostFile);
  return session.Run(commands);
}

}  // namespace
}  // namespace host

int main(int argc, char** argv) { return host::Main(argc, argv); }
