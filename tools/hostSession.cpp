/*
 * Turns command-line words or script lines into a checked list of commands and runs that list on
 * one driver instance. ReadCommands measures each command against the kCommands table, and
 * TSession::Run later finds the same row again to start the instance when needed and to reach the
 * handler. Handlers make their slow driver calls through Timed, and those with a result code
 * usually end in Finish, which fetches the driver's message. Text for the person goes through Out
 * while the same facts gather in Record_, which is printed as JSON once the command ends.
 * PrepareParameters has to come before Run, since an init uses Parameters_ and Log_. Live_ tells
 * whether there is an instance to release.
 */
#include "tools/hostSession.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>

#include "hostkit/hkJsonDocument.h"
#include "hostkit/hkRecords.h"
#include "tools/hostDialog.h"
#include "tools/hostFiles.h"
#include "tools/hostJson.h"
#include "tools/hostNames.h"
#include "tools/hostParameters.h"
#include "tools/hostPretty.h"
#include "tools/hostProgress.h"
#include "tools/hostStatus.h"

namespace host {

// The columns are the name, required arguments, optional arguments, whether an instance is needed,
// and the handler. Some handlers serve two rows and tell them apart by name: RunInit compares with
// "init", RunPrint with "unfiscal", and JsonDocumentArgument picks the document kind by name.
// Renaming a row means changing those places too. "done" needs no instance, so it never starts one
// merely to release it.
const TSession::TCommandInfo TSession::kCommands[] = {
    {"init", 0, 0, false, &TSession::RunInit},
    {"init-plain", 0, 0, false, &TSession::RunInit},
    {"started", 0, 0, true, &TSession::RunStarted},
    {"status", 0, 1, true, &TSession::RunStatus},
    {"fiscal", 1, 0, true, &TSession::RunFiscal},
    {"unfiscal", 1, 1, true, &TSession::RunPrint},
    {"display", 1, 1, true, &TSession::RunPrint},
    {"program", 1, 0, true, &TSession::RunProgram},
    {"drawer", 0, 1, true, &TSession::RunDrawer},
    {"zreport", 0, 1, true, &TSession::RunZReport},
    {"menu", 1, 0, true, &TSession::RunMenu},
    {"options", 0, 0, true, &TSession::RunOptions},
    {"last-error", 0, 0, true, &TSession::RunLastError},
    {"max-protocol", 0, 0, false, &TSession::RunMaxProtocol},
    {"done", 0, 0, false, &TSession::RunDone},
    {"echo", 0, 1, false, &TSession::RunEcho},
};

// The match is exact and case matters. The pointer leads into the static table, so it stays valid
// for the whole run.
const TSession::TCommandInfo* TSession::Find(const std::string& name) {
  for (const auto& c : kCommands)
    if (name == c.Name) return &c;
  return nullptr;
}

namespace {
// A missing argument reads as an empty text, so a handler cannot tell it from one given as "".
std::string Arg(const TCommand& c, size_t i) { return i < c.Args.size() ? c.Args[i] : std::string(); }

// All fields but Size start at zero, so a field the driver leaves alone prints as zero and not as
// leftover memory.
XeloStatus NewStatus() {
  XeloStatus status{};
  status.Size = sizeof status;
  return status;
}

// The parameters the driver gets (a text, or the name of a file it reads
// itself) and their text as the host reads them back; false with the reason.
bool BuildParameters(const TOptions& o, const TSettings& extra, std::string& parameters, std::string& shown,
                     std::string& error) {
  // `text` keeps the parameters as they were before `extra`, both for the comparison below and for
  // building `shown`.
  std::string text;
  if (o.Params.empty()) {
    parameters = AddParameters(text = kEmptyParameters, extra);
  } else if (IsXmlText(o.Params)) {
    parameters = AddParameters(text = o.Params, extra);
  } else if (!ReadableFile(o.Params) || !ReadFile(o.Params, text)) {
    error = "cannot read the parameters file " + o.Params;
    return false;
  } else {
    // The driver reads a file name itself; hand it the name unless the
    // command line changes something in it.
    parameters = extra.empty() ? o.Params : AddParameters(text, extra);
    // An unchanged text is the sign that the settings found no element to go into. Without this
    // test the driver would run without options the user gave.
    if (!extra.empty() && parameters == text) {
      error = "cannot add the settings to " + o.Params + ": no <Parameters> or <DriverParameters> element";
      return false;
    }
  }
  // `shown` is a text even when `parameters` is just a file name, so ParameterValue can look up
  // settings in either case.
  shown = extra.empty() ? text : AddParameters(text, extra);
  return true;
}

// A library found on the loader's path is an installed one: beside it is a
// system folder, where a user neither looks for a log nor may leave one.
bool InstalledLibrary(const std::string& path) {
  // A bare name with no slash that is not a file in the current directory can only have come from
  // the loader's search. The same name with such a file present counts as a local library.
  return path.find('/') == std::string::npos && access(path.c_str(), F_OK) != 0;
}

}  // namespace

// Builds the parameters once with the command-line settings, and a second time if a log folder has
// to be added. The result stays in Parameters_ for each later init.
bool TSession::PrepareParameters(std::string& error) {
  const TOptions& o = Options_;
  TSettings extra;
  if (!o.LogLevel.empty()) extra.emplace_back("LogLevel", o.LogLevel);
  if (!o.LogDir.empty()) extra.emplace_back("LogsFolderPath", o.LogDir);
  if (!o.Port.empty()) extra.emplace_back("PortPath", o.Port);
  if (!o.Baud.empty()) extra.emplace_back("BaudRate", o.Baud);
  std::string shown;
  if (!BuildParameters(o, extra, Parameters_, shown, error)) return false;
  // Only the built text tells whether a log folder is set, since it may come from the option or
  // from the parameters themselves. An existing choice is kept.
  if (ParameterValue(shown, "LogsFolderPath").empty() && InstalledLibrary(Driver_.Path())) {
    extra.emplace_back("LogsFolderPath", UserLogFolder());
    // A parameters file that was going to the driver by name may now go as changed text, because
    // `extra` is no longer empty. This pass can therefore fail where the first one did not.
    if (!BuildParameters(o, extra, Parameters_, shown, error)) return false;
  }
  // Comes after both passes, so that the log is looked for in the folder the driver is really
  // given.
  Log_.Setup(ParameterValue(shown, "LogsFolderPath"), Driver_.Path(), o.Instance);
  return true;
}

// Returns the exit code of the first failure, or 0. Without KeepGoing that failure also ends the
// loop, but the release below still runs.
int TSession::Run(const std::vector<TCommand>& commands) {
  int exitCode = 0;
  for (const auto& c : commands) {
    const TCommandInfo* info = Find(c.Name);
    if (!info) {
      if (!Failed(kExitUsage, exitCode)) break;
      continue;
    }
    // The automatic init comes before Execute because both use Record_: its record must be
    // finished before Header starts the one for the command. After a "done" in the middle of a
    // list, Live_ is false again and the next command that needs an instance gets a new one.
    if (info->NeedsInstance && !Live_) {
      int code = ExitCodeFor(DoInit(true, true));
      // With KeepGoing the command is still tried after a failed init, and the exit code stays
      // that of the init.
      if (code != 0 && !Failed(code, exitCode)) break;
    }
    int code = Execute(c, *info);
    if (code != 0 && !Failed(code, exitCode)) break;
  }
  // Skipped when the last "done" already released the instance and nothing started it again.
  if (Live_) {
    Driver_.Done(Options_.Instance);
    Live_ = false;
  }
  return exitCode;
}

// In JSON mode the person's text is dropped, so standard output is not a mix of prose and records.
std::ostream& TSession::Out() { return Options_.Json ? NullStream() : std::cout; }

bool TSession::Failed(int code, int& exitCode) const {
  // Only the first failure is kept: if commands end with 0, 3 and 4 under KeepGoing, the exit code
  // is 3.
  if (exitCode == 0) exitCode = code;
  return Options_.KeepGoing;
}

void TSession::Header(const TCommand& c) {
  // Assigning a whole new object drops the fields of the previous command. This must happen before
  // the handler runs, since handlers only add to the record.
  Record_ = {{"type", "result"}, {"command", c.Name}, {"args", c.Args}};
  Out() << "\n== " << c.Name;
  // XML given as an argument is shown as a short mark, so a long document does not flood the
  // heading; the record keeps it in full.
  for (const auto& a : c.Args) Out() << " " << (IsXmlText(a) ? std::string("<xml>") : a);
  Out() << "\n" << std::flush;
}

int TSession::Execute(const TCommand& c, const TCommandInfo& info) {
  Header(c);
  // The handler's return value is the exit code, already translated from the driver's code where
  // there was one.
  const int code = (this->*info.Handler)(c);
  Record_["exit"] = code;
  if (Options_.Json) EmitJson(Record_);
  return code;
}

// Only reports and records; the caller still has to return a failing exit code itself.
void TSession::Error(const std::string& message) {
  Out() << "error: " << message << "\n";
  Record_["error"] = message;
}

bool TSession::DocumentArgument(const std::string& arg) {
  if (IsXmlText(arg) || ReadableFile(arg)) return true;
  Error("cannot read the document file " + arg);
  return false;
}

// `arg` and `document` may be the same string, as in RunFiscal, so `document` is written only at
// the very end, after the last use of `arg`. On failure, and for anything that is not JSON, it
// stays as it was.
int TSession::JsonDocumentArgument(const std::string& arg, const std::string& command, std::string& document) {
  const size_t first = arg.find_first_not_of(" \t\r\n");
  const bool text = first != std::string::npos && arg[first] == '{';
  // The ending is matched in lower case only and needs a name before it: "a.json" counts, while
  // ".json" alone and "a.JSON" take the ordinary path.
  const bool file = arg.size() > 5 && arg.compare(arg.size() - 5, 5, ".json") == 0;
  // An argument that is not JSON is only checked here; the driver then gets it unchanged, as a
  // file name or a text.
  if (!text && !file) return DocumentArgument(arg) ? 0 : kExitHostFile;
  const auto kind = command == "fiscal"     ? std::optional(hostkit::TJsonKind::Fiscal)
                    : command == "unfiscal" ? std::optional(hostkit::TJsonKind::Unfiscal)
                    : command == "program"  ? std::optional(hostkit::TJsonKind::Program)
                                            : std::nullopt;
  // Reached for "display", for example: it shares RunPrint with "unfiscal" but has no JSON form.
  if (!kind) {
    Error(command + " takes no JSON document");
    return kExitUsage;
  }
  std::string json = arg;
  if (!text && !ReadFile(arg, json)) {
    Error("cannot read the document file " + arg);
    return kExitHostFile;
  }
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value and
  // is reported like other user mistakes.
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded()) {
    Error("the JSON document " + std::string(text ? "given" : arg) + " is not well-formed JSON");
    return kExitUsage;
  }
  auto mapped = hostkit::MapJsonDocument(*kind, parsed);
  if (!mapped.Problem.empty()) {
    Error("the JSON document does not fit: " + mapped.Problem);
    return kExitUsage;
  }
  document = std::move(mapped.Xml);
  return 0;
}

// `value` is usable only after true. A missing argument gives the fallback and counts as success.
bool TSession::Number(const TCommand& c, size_t i, int64_t fallback, int64_t& value) {
  if (i >= c.Args.size()) return (value = fallback), true;
  if (ParseInt(c.Args[i], value)) return true;
  Error(c.Args[i] + " is not a number");
  return false;
}

template <class F>
int32_t TSession::Timed(const std::string& call, F&& run, int items) {
  // The progress object lives exactly as long as the call: it is made before `run` and destroyed
  // on return, after the result is taken. It must exist first, as it follows the log only from its
  // creation.
  TProgress progress(Log_, call, !Options_.Quiet, items);
  return run();
}

// Asks for the last error of the instance, so call it straight after the driver call it reports
// on, with no other driver call between. The exit code comes from `code` alone; the message only
// explains it.
int TSession::Finish(int32_t code) {
  XeloLogicError info{};
  Driver_.GetLastLogicError(Options_.Instance, &info);
  const std::string message = hostkit::ShortText(info.TextUtf8);
  Out() << "result: " << code << " " << ResultName(code);
  if (!message.empty()) Out() << " - " << message;
  Out() << "\n" << std::flush;
  Record_["result"] = ResultJson(code, message);
  return ExitCodeFor(code);
}

// Returns the driver's code, not an exit code; callers pass it through ExitCodeFor. `withReturn`
// chooses InitXML with an answer buffer over plain Init, and `automatic` marks an init that no
// command asked for.
int32_t TSession::DoInit(bool withReturn, bool automatic) {
  const int32_t instance = Options_.Instance;
  if (automatic) {
    Out() << "\n== init (automatic)\n";
    // An automatic init does not pass through Execute, so it has to start its own record here, and
    // set "exit" and print it further down.
    Record_ = {{"type", "result"}, {"command", "init"}, {"args", nlohmann::json::array()}, {"automatic", true}};
  }
  std::vector<char> answer(withReturn ? XeloXmlAnswerSize : 0);
  const int32_t code = Timed("init", [&] {
    return withReturn ? Driver_.InitXML(instance, Parameters_.c_str(), &DialogCallback, nullptr, answer.data())
                      : Driver_.Init(instance, Parameters_.c_str(), &DialogCallback, nullptr);
  });
  // The instance exists whatever the code but 5: release it at the end.
  if (code != 5) Live_ = true;
  const std::string xml = hostkit::BufferText(answer.data(), answer.size());
  if (!automatic && !xml.empty()) Out() << PrettyXml(xml) << "\n";
  if (!xml.empty()) Record_["xml"] = xml;
  // With code 5 there is no instance to ask for a last error, so the result is printed without
  // Finish and with an empty message.
  if (!Live_) {
    Out() << "result: " << code << " " << ResultName(code) << "\n";
    Record_["result"] = ResultJson(code, "");
  } else {
    Finish(code);
    if (!Options_.HideLog) {
      const std::string where = Log_.Where();
      Out() << "log: " << where << "\n" << std::flush;
      Record_["log"] = where;
    }
  }
  Record_["exit"] = ExitCodeFor(code);
  // A requested init is printed by Execute; printing it here as well would give two records for
  // one command.
  if (automatic && Options_.Json) EmitJson(Record_);
  return code;
}

int TSession::RunEcho(const TCommand& c) {
  Out() << Arg(c, 0) << "\n";
  Record_["text"] = Arg(c, 0);
  return 0;
}

int TSession::RunInit(const TCommand& c) {
  // "init" asks for the XML answer, while "init-plain" goes through the call without one.
  if (!Live_) return ExitCodeFor(DoInit(c.Name == "init", false));
  Out() << "instance " << Options_.Instance << " exists already; the driver answers:\n";
  // A second init is passed on to show how the driver answers it. Live_ is left alone whatever the
  // code, so the first instance is still released at the end.
  const int32_t code = Driver_.InitXML(Options_.Instance, Parameters_.c_str(), &DialogCallback, nullptr, nullptr);
  Out() << "result: " << code << " " << ResultName(code) << "\n";
  Record_["result"] = ResultJson(code, "");
  return ExitCodeFor(code);
}

int TSession::RunDone(const TCommand&) {
  if (Live_) Driver_.Done(Options_.Instance);
  // Cleared so that Run does not release the instance a second time. Without a live instance the
  // command makes no driver call and still succeeds.
  Live_ = false;
  Out() << "instance " << Options_.Instance << " released\n";
  return 0;
}

int TSession::RunMaxProtocol(const TCommand&) {
  const int32_t version = Driver_.MaxProtocolSupported();
  Out() << "highest host protocol version: " << version << "\n";
  Record_["maxProtocol"] = version;
  return 0;
}

int TSession::RunStarted(const TCommand&) {
  Log_.Begin();
  // No result is taken from Started, so the lambda returns 0 just to suit Timed, and the command
  // ends without Finish.
  Timed("started", [&] {
    Driver_.Started(Options_.Instance);
    return 0;
  });
  Out() << "started\n";
  return 0;
}

int TSession::RunStatus(const TCommand& c) {
  int64_t n = 0;
  if (!Number(c, 0, kAllStatusFields, n)) return kExitUsage;
  // The driver takes 32 bits, so only the low half of the number counts: 4294967295 becomes -1,
  // which has all 32 bits set.
  const auto mask = static_cast<int32_t>(n);
  XeloStatus status = NewStatus();
  // Marks the place in the log before the call, so that End hands back what belongs to this
  // GetStatus. DefaultedFields then finds in it the fields to mark in the table and the record.
  Log_.Begin();
  const int32_t code = Timed("status", [&] { return Driver_.GetStatus(Options_.Instance, &status, mask); });
  const auto defaulted = DefaultedFields(Log_.End("GetStatus"));
  Out() << StatusTable(status, mask, defaulted);
  Record_["mask"] = MaskHex(mask);
  Record_["status"] = StatusJson(status, mask, defaulted);
  return Finish(code);
}

int TSession::RunFiscal(const TCommand& c) {
  std::string document = Arg(c, 0);
  if (const int failed = JsonDocumentArgument(document, c.Name, document)) return failed;
  XeloStatus status = NewStatus();
  std::vector<char> reply(XeloXmlAnswerSize, '\0');
  // The driver writes the reply XML into memory lent through the status structure, so `reply` must
  // outlive the call and keep its size until it is read below.
  status.XMLBuffer = reply.data();
  status.XMLBufferSize = static_cast<int32_t>(reply.size());
  int32_t filled = 0;
  Log_.Begin();
  // CountItems gets the document after any JSON mapping, so it counts the <Item> elements of what
  // is really sent.
  const int32_t code = Timed(
      "fiscal", [&] { return Driver_.FiscalDocument(Options_.Instance, document.c_str(), &status, &filled); },
      CountItems(document));
  const auto defaulted = DefaultedFields(Log_.End("FiscalDocument"));
  Out() << "FilledFields: " << MaskText(filled) << "\n";
  // `filled` is the driver's own account of which fields it set, so it serves as the mask here,
  // where RunStatus uses the requested one.
  if (filled) Out() << StatusTable(status, filled, defaulted);
  const std::string xml = hostkit::BufferText(reply.data(), reply.size());
  if (!xml.empty()) Out() << "reply XML:\n" << PrettyXml(xml) << "\n";
  Record_["filledFields"] = MaskHex(filled);
  Record_["status"] = StatusJson(status, filled, defaulted);
  if (!xml.empty()) Record_["reply"] = xml;
  return Finish(code);
}

int TSession::RunPrint(const TCommand& c) {
  std::string document = Arg(c, 0);
  if (const int failed = JsonDocumentArgument(document, c.Name, document)) return failed;
  int64_t flags = 0;
  if (!Number(c, 1, 0, flags)) return kExitUsage;
  // Both driver functions have the same shape, so the name only chooses which one to call. The
  // flags are 0 unless given.
  const auto call = c.Name == "unfiscal" ? Driver_.UnfiscalPrint : Driver_.CustomerDisplay;
  return Finish(Timed(c.Name, [&] { return call(Options_.Instance, document.c_str(), static_cast<int32_t>(flags)); }));
}

int TSession::RunProgram(const TCommand& c) {
  std::string document = Arg(c, 0);
  if (const int failed = JsonDocumentArgument(document, c.Name, document)) return failed;
  return Finish(Timed(c.Name, [&] { return Driver_.Program(Options_.Instance, document.c_str()); }));
}

int TSession::RunDrawer(const TCommand& c) {
  int64_t drawer = 0;
  // Drawer 1 is opened when no number is given.
  if (!Number(c, 0, 1, drawer)) return kExitUsage;
  return Finish(Timed(c.Name, [&] { return Driver_.OpenDrawer(Options_.Instance, static_cast<int32_t>(drawer)); }));
}

int TSession::RunZReport(const TCommand& c) {
  const std::string file = Arg(c, 0);
  // The buffer holds 1048576 bytes. `size` goes in as that capacity and comes back as the length
  // the driver reports.
  std::vector<char> data(1 << 20);
  auto size = static_cast<int32_t>(data.size());
  const int32_t code = Timed(c.Name, [&] { return Driver_.GetZReportData(Options_.Instance, data.data(), &size); });
  Out() << "Z report data: " << size << " bytes\n";
  Record_["size"] = size;
  // The file is written only after a successful call, and only if the reported length fits the
  // buffer, since the write below reads that many bytes from it.
  if (code == 0 && !file.empty() && size >= 0 && static_cast<size_t>(size) <= data.size()) {
    std::ofstream out(file, std::ios::binary);
    // A file that could not be opened fails this write too. The return skips Finish, so the record
    // then carries "error" and no "result".
    if (!out.write(data.data(), size)) {
      Error("cannot write " + file);
      return kExitHostFile;
    }
    Out() << "saved to " << file << "\n";
    Record_["savedTo"] = file;
  }
  return Finish(code);
}

int TSession::RunMenu(const TCommand& c) {
  const std::string document = Arg(c, 0);
  // Menu documents have no JSON mapping, so only the plain check is made.
  if (!DocumentArgument(document)) return kExitHostFile;
  std::vector<char> answer(XeloXmlAnswerSize, '\0');
  // The driver function takes the address of a pointer, so the buffer needs a named pointer of its
  // own.
  char* buffer = answer.data();
  const int32_t code = Timed(c.Name,
                             [&] { return Driver_.MenuOperation(Options_.Instance, document.c_str(), &buffer); });
  const std::string xml = hostkit::BufferText(answer.data(), answer.size());
  if (!xml.empty()) Out() << "answer:\n" << PrettyXml(xml) << "\n";
  if (!xml.empty()) Record_["answer"] = xml;
  return Finish(code);
}

int TSession::RunOptions(const TCommand&) {
  uint64_t mask = 0;
  // Each buffer is zeroed and one byte longer than the 255 told to the driver, so a text that
  // fills its space still ends in a zero.
  unsigned char driverName[256] = {}, version[256] = {}, message[256] = {};
  const int32_t code = Driver_.GetOptions(Options_.Instance, &mask, driverName, 255, version, 255, message, 255);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%016llX", static_cast<unsigned long long>(mask));
  const std::string name = hostkit::ShortText(driverName), versionText = hostkit::ShortText(version),
                    messageText = hostkit::ShortText(message);
  Out() << "driver:  " << name << "\n"
        << "version: " << versionText << "\n";
  if (!messageText.empty()) Out() << "message: " << messageText << "\n";
  Out() << "options: " << hex << "\n";
  nlohmann::json names = nlohmann::json::array();
  // Lists each set bit with its name; a mask of 5 gives bits 0 and 2. Bits from kOptionCount up
  // have no name in the table and must not reach OptionName.
  for (int bit = 0; bit < 64; ++bit)
    if (mask >> bit & 1) {
      const char* option = bit < kOptionCount ? OptionName(bit) : "(unknown)";
      Out() << "  " << (bit < 10 ? " " : "") << bit << " " << option << "\n";
      names.push_back(option);
    }
  Record_["driver"] = name;
  Record_["version"] = versionText;
  if (!messageText.empty()) Record_["message"] = messageText;
  Record_["options"] = hex;
  Record_["optionNames"] = names;
  return Finish(code);
}

// Shows the stored error as data: the exit code is 0 even when that error is a failure.
int TSession::RunLastError(const TCommand&) {
  XeloLogicError info{};
  Driver_.GetLastLogicError(Options_.Instance, &info);
  const std::string utf8 = hostkit::ShortText(info.TextUtf8);
  Out() << "size " << info.Size << ", code " << info.Code << " " << ResultName(info.Code)
        << (utf8.empty() ? "" : ": " + utf8) << "\n";
  Record_["lastError"] = ResultJson(info.Code, utf8);
  Record_["lastError"]["size"] = info.Size;
  return 0;
}

namespace {

// Blank-separated words; "..." keeps blanks.
std::vector<std::string> Words(const std::string& text) {
  // The text a "b c" d gives three words: a, b c and d. Quotes may also stand inside a word, so
  // x"y z" is the single word xy z. An unclosed quote runs to the end of the text.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char ch : text) {
    if (ch == '"') {
      quoted = !quoted;
      // `any` records that a word has begun even if it has no characters, which is what lets ""
      // stand for an empty argument.
      any = true;
    } else if (!quoted && (ch == ' ' || ch == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += ch;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// Splits a script line: a command word, then either the rest as one XML
// text or blank-separated words. False for a blank line or a comment.
bool SplitLine(const std::string& line, TCommand& command) {
  size_t at = line.find_first_not_of(" \t\r");
  // A # starts a comment only as the first character that is not blank; later in the line it is
  // ordinary text.
  if (at == std::string::npos || line[at] == '#') return false;
  size_t end = line.find_first_of(" \t\r", at);
  command.Name = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (end == std::string::npos) return true;
  std::string rest = line.substr(end);
  size_t first = rest.find_first_not_of(" \t");
  if (first == std::string::npos) return true;
  rest = rest.substr(first);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  // The end of the line is trimmed by now, so in a script with CRLF endings "drawer 2" gives the
  // argument 2 without a stray carriage return.
  if (command.Name != "echo" && !IsXmlText(rest)) {
    command.Args = Words(rest);
    return true;
  }
  // echo prints the rest of the line as written; quotes around all of it
  // are a script's way of saying so and are not printed.
  if (command.Name == "echo" && rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
    rest = rest.substr(1, rest.size() - 2);
  // Pushed whole, so blanks and quotes inside XML survive. Quotes around echo text go only as a
  // pair, so a lone quote mark is still printed.
  command.Args.push_back(rest);
  return true;
}

bool CheckArity(const TCommand& c, std::string& error) {
  const TSession::TCommandInfo* info = TSession::Find(c.Name);
  if (!info) {
    error = c.Where + "unknown command \"" + c.Name + "\"";
    return false;
  }
  // "fiscal" takes exactly 1 argument and "status" takes 0 to 1; the message names a range only
  // when there are optional ones.
  int count = static_cast<int>(c.Args.size());
  if (count < info->Required || count > info->Required + info->Optional) {
    error = c.Where + c.Name + " takes " + std::to_string(info->Required) +
            (info->Optional ? " to " + std::to_string(info->Required + info->Optional) : "") + " argument(s)";
    return false;
  }
  return true;
}

int ReadScript(const TOptions& o, std::vector<TCommand>& commands) {
  std::ifstream file;
  std::istream* in = &std::cin;
  // A script named "-" is read from standard input.
  if (o.Script != "-") {
    if (ReadableFile(o.Script)) file.open(o.Script);
    if (!file.is_open() || !file) return Fail(o, "cannot read the script " + o.Script, kExitHostFile);
    in = &file;
  }
  std::string line, error;
  // Counts blank and comment lines as well, so the number in a message matches the one an editor
  // shows.
  for (int number = 1; std::getline(*in, line); ++number) {
    TCommand c;
    if (!SplitLine(line, c)) continue;
    c.Where = o.Script + ":" + std::to_string(number) + ": ";
    // The first bad line ends the reading with an error code, and `commands` then holds just the
    // lines before it.
    if (!CheckArity(c, error)) return Fail(o, error, kExitUsage);
    commands.push_back(std::move(c));
  }
  return 0;
}

// On the command line an optional argument is taken when it is not the
// name of a command.
int CommandLine(const TOptions& o, const std::vector<std::string>& words, std::vector<TCommand>& commands) {
  std::string error;
  for (size_t i = 0; i < words.size();) {
    TCommand c;
    c.Name = words[i++];
    const TSession::TCommandInfo* info = TSession::Find(c.Name);
    if (!info) return Fail(o, "unknown command \"" + c.Name + "\"", kExitUsage);
    // Required arguments are taken even if they are command names, so "fiscal status" takes status
    // as the document. Only running out of words leaves too few, which CheckArity reports.
    for (int k = 0; k < info->Required && i < words.size(); ++k) c.Args.push_back(words[i++]);
    // In "status drawer 2" the word drawer is a command, so status gets no mask and drawer gets 2.
    // Likewise "echo done" prints an empty line and then runs done.
    for (int k = 0; k < info->Optional && i < words.size() && !TSession::Find(words[i]); ++k)
      c.Args.push_back(words[i++]);
    if (!CheckArity(c, error)) return Fail(o, error, kExitUsage);
    commands.push_back(std::move(c));
  }
  return 0;
}

}  // namespace

int ReadCommands(const TOptions& o, const std::vector<std::string>& words, std::vector<TCommand>& commands) {
  int code = 0;
  if (o.Script.empty())
    code = CommandLine(o, words, commands);
  else if (!words.empty())
    code = Fail(o, "give commands either on the command line or with --script", kExitUsage);
  else
    code = ReadScript(o, commands);
  // Also catches a script that holds nothing but blank lines and comments.
  if (code == 0 && commands.empty()) code = Fail(o, "no command given", kExitUsage);
  return code;
}

}  // namespace host
