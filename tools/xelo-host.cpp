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
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hostDialog.h"
#include "tools/hostDriver.h"
#include "tools/hostLogWatch.h"
#include "tools/hostNames.h"
#include "tools/hostPretty.h"
#include "tools/hostStatus.h"

namespace host {
namespace {

const char kUsage[] =
    R"(Usage: xelo-host [OPTIONS] COMMAND [ARGS] [COMMAND [ARGS] ...]
       xelo-host [OPTIONS] --script FILE      (FILE "-": standard input)

Runs the commands in order on one driver instance. The instance is created
(init) before the first command that needs it and released (done) at the end.
A document argument is a file name or the XML text itself.

Commands:
  init                    XeloInitXML; shows the returned XML and where the log went
  init-plain              XeloInit, without the returned XML
  started                 XeloStarted
  status [MASK]           XeloGetStatus; the record as a table (MASK: 0x7FF3E, all fields)
  fiscal DOC              XeloFiscalDocument; FilledFields, the fields and the reply XML
  unfiscal DOC [FLAGS]    XeloUnfiscalPrint
  display DOC [FLAGS]     XeloCustomerDisplay
  program DOC             XeloProgram
  drawer [N]              XeloOpenDrawer (drawer N, default 1)
  zreport [OUTFILE]       XeloGetZReportData; the data's size, saved to OUTFILE
  menu DOC                XeloMenuOperation; the answer document
  options                 XeloGetOptions; the option mask and names, driver name, version
  last-error              XeloGetLastLogicError
  max-protocol            XeloMaxProtocolSupported
  done                    XeloDone
  echo TEXT               prints TEXT (for scripts)

Options:
  --lib PATH              the driver library (default: libXeloViki.so beside this program)
  --params FILE|XML       driver parameters (default: made from --port, --baud, --log-*)
  --port PATH             serial device of the register; sets PortPath in the parameters
  --baud N                sets BaudRate in the parameters
  --log-dir DIR           sets LogsFolderPath in the parameters
  --log-level N           sets LogLevel in the parameters (3, 4 or 5)
  -n, --instance N        driver instance number (default 1)
  --script FILE           read the commands from FILE, one per line; '#' starts a comment
  --keep-going            run the remaining commands after a failure
  --answer BUTTON         answer dialogs with BUTTON (OK, Yes, No, Cancel, ...) when offered
  --batch                 never ask at the terminal; answer dialogs by --answer or the default
  --interactive           ask at the terminal even when standard input is not one
  --dialog-codepage CP    code page of dialog texts (default CP1251)
  -h, --help              this text

Exit code: the result code of the first failing command (0 when all are Ok);
codes 301..304 exit as 31..34, other codes above 255 or below 0 as 99. The host's own
errors: 120 usage, 121 the library cannot be loaded, 122 a file cannot be read
or written.
)";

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
};

struct TCommand {
  std::string Name;
  std::vector<std::string> Args;
  std::string Where;  // script line, for messages
};

struct TCommandInfo {
  const char* Name;
  int Required;
  int Optional;
  bool NeedsInstance;
};

const TCommandInfo kCommands[] = {
    {"init", 0, 0, false},   {"init-plain", 0, 0, false}, {"started", 0, 0, true},    {"status", 0, 1, true},
    {"fiscal", 1, 0, true},  {"unfiscal", 1, 1, true},    {"display", 1, 1, true},    {"program", 1, 0, true},
    {"drawer", 0, 1, true},  {"zreport", 0, 1, true},     {"menu", 1, 0, true},       {"options", 0, 0, true},
    {"last-error", 0, 0, true}, {"max-protocol", 0, 0, false}, {"done", 0, 0, false}, {"echo", 0, 1, false},
};

const TCommandInfo* FindCommand(const std::string& name) {
  for (const auto& c : kCommands)
    if (name == c.Name) return &c;
  return nullptr;
}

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

bool IsXmlText(const std::string& arg) {
  size_t at = arg.find_first_not_of(" \t\r\n");
  return at != std::string::npos && (arg[at] == '<' || arg.compare(at, 3, "\xEF\xBB\xBF") == 0);
}

bool ParseInt(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 0);
  return *end == 0;
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Case-insensitive search, for the parameters' element names.
size_t FindNoCase(const std::string& text, const std::string& what, size_t from = 0) {
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, what.c_str(), what.size()) == 0) return i;
  return std::string::npos;
}

// Adds settings to a parameters text so that they win over what it has: in
// the "DriverParameters" form the first matching Parameter counts, in the
// element form the last one.
std::string AddParameters(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
  if (values.empty()) return text;
  size_t root = FindNoCase(text, "<DriverParameters");
  if (root != std::string::npos) {
    size_t close = text.find('>', root);
    if (close == std::string::npos) return text;
    std::string add;
    for (const auto& [name, value] : values)
      add += "\n  <Parameter Name=\"" + name + "\" IntegerValue=\"" + XmlEscape(value) + "\" StringValue=\"" +
             XmlEscape(value) + "\"/>";
    return text.substr(0, close + 1) + add + text.substr(close + 1);
  }
  size_t end = FindNoCase(text, "</Parameters>");
  if (end == std::string::npos) return text;
  std::string add;
  for (const auto& [name, value] : values) add += "  <" + name + ">" + XmlEscape(value) + "</" + name + ">\n  ";
  return text.substr(0, end) + add + text.substr(end);
}

// The value of a parameter in either form, or empty; enough to find the log.
std::string ParameterValue(const std::string& text, const std::string& name) {
  size_t at = FindNoCase(text, "<" + name + ">");
  if (at != std::string::npos) {
    size_t start = at + name.size() + 2, end = text.find('<', start);
    return end == std::string::npos ? std::string() : text.substr(start, end - start);
  }
  at = FindNoCase(text, "Name=\"" + name + "\"");
  if (at == std::string::npos) return {};
  size_t close = text.find('>', at);
  size_t value = FindNoCase(text, "StringValue=\"", text.rfind('<', at));
  if (value == std::string::npos || value > close) return {};
  value += 13;
  return text.substr(value, text.find('"', value) - value);
}

class TSession {
 public:
  TSession(TDriver& driver, const TOptions& options) : D(driver), O(options) {}

  bool PrepareParameters(std::string& error) {
    std::vector<std::pair<std::string, std::string>> extra;
    if (!O.LogLevel.empty()) extra.emplace_back("LogLevel", O.LogLevel);
    if (!O.LogDir.empty()) extra.emplace_back("LogsFolderPath", O.LogDir);
    if (!O.Port.empty()) extra.emplace_back("PortPath", O.Port);
    if (!O.Baud.empty()) extra.emplace_back("BaudRate", O.Baud);
    std::string text;
    if (O.Params.empty()) {
      text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xmlConfig ProtocolVersion=\"32\">\n  <Parameters>\n  "
             "</Parameters>\n</xmlConfig>\n";
      Params = AddParameters(text, extra);
    } else if (IsXmlText(O.Params)) {
      Params = AddParameters(text = O.Params, extra);
    } else if (!ReadableFile(O.Params) || !ReadFile(O.Params, text)) {
      error = "cannot read the parameters file " + O.Params;
      return false;
    } else {
      // The driver reads a file name itself; hand it the name unless the
      // command line changes something in it.
      Params = extra.empty() ? O.Params : AddParameters(text, extra);
      if (!extra.empty() && Params == text) {
        error = "cannot add the settings to " + O.Params + ": no <Parameters> or <DriverParameters> element";
        return false;
      }
    }
    std::string shownText = extra.empty() ? text : AddParameters(text, extra);
    Log.Setup(ParameterValue(shownText, "LogsFolderPath"), D.Path(), O.Instance);
    return true;
  }

  // Runs the commands in order; returns the process exit code.
  int Run(const std::vector<TCommand>& commands) {
    int exitCode = 0;
    for (const auto& c : commands) {
      const TCommandInfo* info = FindCommand(c.Name);
      if (info->NeedsInstance && !Live) {
        int code = ExitCodeFor(DoInit(true, true));
        if (code != 0 && !Failed(code, exitCode)) break;
      }
      int code = Execute(c);
      if (code != 0 && !Failed(code, exitCode)) break;
    }
    if (Live) {
      D.Done(O.Instance);
      Live = false;
    }
    return exitCode;
  }

 private:
  TDriver& D;
  const TOptions& O;
  std::string Params;
  TLogWatch Log;
  bool Live = false;

  // Records a failure; true when the session goes on.
  bool Failed(int code, int& exitCode) {
    if (exitCode == 0) exitCode = code;
    return O.KeepGoing;
  }

  void Header(const TCommand& c) {
    std::cout << "\n== " << c.Name;
    for (const auto& a : c.Args) std::cout << " " << (IsXmlText(a) ? std::string("<xml>") : a);
    std::cout << "\n" << std::flush;
  }

  // The last call's outcome as the driver reports it.
  int32_t Outcome(int32_t code) {
    XeloLogicError info{};
    D.GetLastLogicError(O.Instance, &info);
    std::string message(reinterpret_cast<const char*>(info.TextUtf8 + 1), info.TextUtf8[0]);
    std::cout << "result: " << code << " " << ResultName(code);
    if (!message.empty()) std::cout << " - " << message;
    std::cout << "\n" << std::flush;
    return code;
  }

  int32_t DoInit(bool withReturn, bool automatic) {
    if (automatic) std::cout << "\n== init (automatic)\n";
    std::vector<char> answer(withReturn ? XeloXmlAnswerSize : 0);
    int32_t code = withReturn
                       ? D.InitXML(O.Instance, Params.c_str(), &DialogCallback, nullptr, answer.data())
                       : D.Init(O.Instance, Params.c_str(), &DialogCallback, nullptr);
    // The instance exists whatever the code: release it at the end.
    if (code != 5) Live = true;
    if (withReturn && !automatic && answer[0]) std::cout << PrettyXml(answer.data()) << "\n";
    if (!Live) {
      std::cout << "result: " << code << " " << ResultName(code) << "\n";
      return code;
    }
    Outcome(code);
    std::cout << "log: " << Log.Where() << "\n" << std::flush;
    return code;
  }

  // Checks a document argument; the driver gets it as given (file name or text).
  bool DocumentArgument(const std::string& arg) {
    if (IsXmlText(arg) || ReadableFile(arg)) return true;
    std::cout << "error: cannot read the document file " << arg << "\n";
    return false;
  }

  int Execute(const TCommand& c) {
    Header(c);
    const std::string& name = c.Name;
    auto arg = [&](size_t i) { return i < c.Args.size() ? c.Args[i] : std::string(); };
    auto number = [&](size_t i, int64_t fallback, int64_t& value) {
      if (i >= c.Args.size()) return (value = fallback), true;
      if (ParseInt(c.Args[i], value)) return true;
      std::cout << "error: " << c.Args[i] << " is not a number\n";
      return false;
    };
    int64_t n = 0;
    if (name == "echo") {
      std::cout << arg(0) << "\n";
      return 0;
    }
    if (name == "init" || name == "init-plain") {
      if (Live) {
        std::cout << "instance " << O.Instance << " exists already; the driver answers:\n";
        int32_t code = D.InitXML(O.Instance, Params.c_str(), &DialogCallback, nullptr, nullptr);
        std::cout << "result: " << code << " " << ResultName(code) << "\n";
        return ExitCodeFor(code);
      }
      return ExitCodeFor(DoInit(name == "init", false));
    }
    if (name == "done") {
      if (Live) D.Done(O.Instance);
      Live = false;
      std::cout << "instance " << O.Instance << " released\n";
      return 0;
    }
    if (name == "max-protocol") {
      std::cout << "highest host protocol version: " << D.MaxProtocolSupported() << "\n";
      return 0;
    }
    if (name == "started") {
      Log.Begin();
      D.Started(O.Instance);
      std::cout << "started\n";
      return 0;
    }
    if (name == "status") {
      if (!number(0, kAllStatusFields, n)) return kExitUsage;
      XeloStatus status{};
      status.Size = sizeof status;
      Log.Begin();
      int32_t code = D.GetStatus(O.Instance, &status, static_cast<int32_t>(n));
      std::string logText = Log.End("GetStatus");
      std::cout << StatusTable(status, static_cast<int32_t>(n), DefaultedFields(logText));
      return ExitCodeFor(Outcome(code));
    }
    if (name == "fiscal") {
      if (!DocumentArgument(arg(0))) return kExitHostFile;
      XeloStatus status{};
      status.Size = sizeof status;
      std::vector<char> reply(XeloXmlAnswerSize, '\0');
      status.XMLBuffer = reply.data();
      status.XMLBufferSize = static_cast<int32_t>(reply.size());
      int32_t filled = 0;
      Log.Begin();
      int32_t code = D.FiscalDocument(O.Instance, arg(0).c_str(), &status, &filled);
      std::string logText = Log.End("FiscalDocument");
      std::cout << "FilledFields: " << MaskText(filled) << "\n";
      if (filled) std::cout << StatusTable(status, filled, DefaultedFields(logText));
      if (reply[0]) std::cout << "reply XML:\n" << PrettyXml(reply.data()) << "\n";
      return ExitCodeFor(Outcome(code));
    }
    if (name == "unfiscal" || name == "display") {
      if (!DocumentArgument(arg(0))) return kExitHostFile;
      if (!number(1, 0, n)) return kExitUsage;
      auto call = name == "unfiscal" ? D.UnfiscalPrint : D.CustomerDisplay;
      return ExitCodeFor(Outcome(call(O.Instance, arg(0).c_str(), static_cast<int32_t>(n))));
    }
    if (name == "program") {
      if (!DocumentArgument(arg(0))) return kExitHostFile;
      return ExitCodeFor(Outcome(D.Program(O.Instance, arg(0).c_str())));
    }
    if (name == "drawer") {
      if (!number(0, 1, n)) return kExitUsage;
      return ExitCodeFor(Outcome(D.OpenDrawer(O.Instance, static_cast<int32_t>(n))));
    }
    if (name == "zreport") {
      std::vector<char> data(1 << 20);
      int32_t size = static_cast<int32_t>(data.size());
      int32_t code = D.GetZReportData(O.Instance, data.data(), &size);
      std::cout << "Z report data: " << size << " bytes\n";
      if (code == 0 && !arg(0).empty() && size >= 0 && static_cast<size_t>(size) <= data.size()) {
        std::ofstream out(arg(0), std::ios::binary);
        if (!out.write(data.data(), size)) {
          std::cout << "error: cannot write " << arg(0) << "\n";
          return kExitHostFile;
        }
        std::cout << "saved to " << arg(0) << "\n";
      }
      return ExitCodeFor(Outcome(code));
    }
    if (name == "menu") {
      if (!DocumentArgument(arg(0))) return kExitHostFile;
      std::vector<char> answer(XeloXmlAnswerSize, '\0');
      char* buffer = answer.data();
      int32_t code = D.MenuOperation(O.Instance, arg(0).c_str(), &buffer);
      if (answer[0]) std::cout << "answer:\n" << PrettyXml(answer.data()) << "\n";
      return ExitCodeFor(Outcome(code));
    }
    if (name == "options") {
      uint64_t mask = 0;
      unsigned char driverName[256] = {}, version[256] = {}, message[256] = {};
      int32_t code = D.GetOptions(O.Instance, &mask, driverName, 255, version, 255, message, 255);
      auto text = [](const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); };
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%016llX", static_cast<unsigned long long>(mask));
      std::cout << "driver:  " << text(driverName) << "\n"
                << "version: " << text(version) << "\n";
      if (message[0]) std::cout << "message: " << text(message) << "\n";
      std::cout << "options: " << hex << "\n";
      for (int bit = 0; bit < 64; ++bit)
        if (mask >> bit & 1)
          std::cout << "  " << (bit < 10 ? " " : "") << bit << " " << (bit < kOptionCount ? OptionName(bit) : "(unknown)")
                    << "\n";
      return ExitCodeFor(Outcome(code));
    }
    if (name == "last-error") {
      XeloLogicError info{};
      D.GetLastLogicError(O.Instance, &info);
      std::string utf8(reinterpret_cast<const char*>(info.TextUtf8 + 1), info.TextUtf8[0]);
      std::cout << "size " << info.Size << ", code " << info.Code << " " << ResultName(info.Code)
                << (utf8.empty() ? "" : ": " + utf8) << "\n";
      return 0;
    }
    return kExitUsage;
  }
};

// Splits a script line: a command word, then either the rest as one XML
// text or blank-separated words ("..." keeps blanks).
bool SplitLine(const std::string& line, TCommand& command) {
  size_t at = line.find_first_not_of(" \t\r");
  if (at == std::string::npos || line[at] == '#') return false;
  size_t end = line.find_first_of(" \t\r", at);
  command.Name = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (end == std::string::npos) return true;
  std::string rest = line.substr(end);
  size_t first = rest.find_first_not_of(" \t");
  if (first == std::string::npos) return true;
  rest = rest.substr(first);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  if (command.Name == "echo" || IsXmlText(rest)) {
    // echo prints the rest of the line as written; quotes around all of it
    // are a script's way of saying so and are not printed.
    if (command.Name == "echo" && rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
      rest = rest.substr(1, rest.size() - 2);
    command.Args.push_back(rest);
    return true;
  }
  std::string word;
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
  if (any) command.Args.push_back(word);
  return true;
}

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

int Main(int argc, char** argv) {
  TOptions o;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& target) {
      if (i + 1 >= argc) {
        std::cerr << "xelo-host: " << a << " needs a value\n";
        return false;
      }
      target = argv[++i];
      return true;
    };
    std::string instance;
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--lib") {
      if (!value(o.Lib)) return kExitUsage;
    } else if (a == "--params") {
      if (!value(o.Params)) return kExitUsage;
    } else if (a == "--port") {
      if (!value(o.Port)) return kExitUsage;
    } else if (a == "--baud") {
      if (!value(o.Baud)) return kExitUsage;
    } else if (a == "--log-dir") {
      if (!value(o.LogDir)) return kExitUsage;
    } else if (a == "--log-level") {
      if (!value(o.LogLevel)) return kExitUsage;
    } else if (a == "-n" || a == "--instance") {
      int64_t n;
      if (!value(instance)) return kExitUsage;
      if (!ParseInt(instance, n) || n < INT32_MIN || n > INT32_MAX) {
        std::cerr << "xelo-host: the instance number " << instance << " is not a 32-bit number\n";
        return kExitUsage;
      }
      o.Instance = static_cast<int32_t>(n);
    } else if (a == "--script") {
      if (!value(o.Script)) return kExitUsage;
    } else if (a == "--keep-going") {
      o.KeepGoing = true;
    } else if (a == "--answer") {
      if (!value(o.Answer)) return kExitUsage;
    } else if (a == "--batch") {
      o.Batch = true;
    } else if (a == "--interactive") {
      o.ForceInteractive = true;
    } else if (a == "--dialog-codepage") {
      if (!value(o.DialogCodePage)) return kExitUsage;
    } else if (a.size() > 1 && a[0] == '-' && rest.empty()) {
      std::cerr << "xelo-host: unknown option " << a << "\n" << kUsage;
      return kExitUsage;
    } else {
      rest.push_back(a);
    }
  }

  std::vector<TCommand> commands;
  std::string error;
  if (!o.Script.empty()) {
    if (!rest.empty()) {
      std::cerr << "xelo-host: give commands either on the command line or with --script\n";
      return kExitUsage;
    }
    std::ifstream file;
    std::istream* in = &std::cin;
    if (o.Script != "-") {
      if (ReadableFile(o.Script)) file.open(o.Script);
      if (!file.is_open() || !file) {
        std::cerr << "xelo-host: cannot read the script " << o.Script << "\n";
        return kExitHostFile;
      }
      in = &file;
    }
    std::string line;
    for (int number = 1; std::getline(*in, line); ++number) {
      TCommand c;
      if (!SplitLine(line, c)) continue;
      c.Where = o.Script + ":" + std::to_string(number) + ": ";
      if (!CheckArity(c, error)) {
        std::cerr << "xelo-host: " << error << "\n";
        return kExitUsage;
      }
      commands.push_back(std::move(c));
    }
  } else {
    // On the command line an optional argument is taken when it is not the
    // name of a command.
    for (size_t i = 0; i < rest.size();) {
      TCommand c;
      c.Name = rest[i++];
      const TCommandInfo* info = FindCommand(c.Name);
      if (!info) {
        std::cerr << "xelo-host: unknown command \"" << c.Name << "\"\n";
        return kExitUsage;
      }
      for (int k = 0; k < info->Required && i < rest.size(); ++k) c.Args.push_back(rest[i++]);
      for (int k = 0; k < info->Optional && i < rest.size() && !FindCommand(rest[i]); ++k) c.Args.push_back(rest[i++]);
      if (!CheckArity(c, error)) {
        std::cerr << "xelo-host: " << error << "\n";
        return kExitUsage;
      }
      commands.push_back(std::move(c));
    }
  }
  if (commands.empty()) {
    std::cerr << kUsage;
    return kExitUsage;
  }

  TDialogPolicy policy;
  policy.Interactive = !o.Batch && (o.ForceInteractive || (isatty(0) && o.Script != "-"));
  policy.Answer = o.Answer;
  policy.CodePage = o.DialogCodePage;
  SetDialogPolicy(policy);

  TDriver driver;
  if (!driver.Load(o.Lib.empty() ? DefaultLibraryPath() : o.Lib)) {
    std::cerr << "xelo-host: " << driver.Error() << "\n";
    return kExitLibrary;
  }
  TSession session(driver, o);
  if (!session.PrepareParameters(error)) {
    std::cerr << "xelo-host: " << error << "\n";
    return kExitHostFile;
  }
  return session.Run(commands);
}

}  // namespace
}  // namespace host

int main(int argc, char** argv) { return host::Main(argc, argv); }
