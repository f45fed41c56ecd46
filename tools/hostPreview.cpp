#include "tools/hostPreview.h"

#include <filesystem>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/hostFiles.h"
#include "tools/hostJson.h"
#include "tools/hostNames.h"
#include "tools/hostSession.h"
#include "tools/hostSimProcess.h"

namespace host {

namespace {

struct TPreviewRequest {
  std::string Document;
  std::vector<std::string> SimArgs = {"--shift", "open"};
};

// "--ffd": the FFD versions a user names, and the simulator's code of each.
std::string FfdCode(const std::string& version) {
  static const std::pair<const char*, const char*> kFfd[] = {{"1.05", "2"}, {"1.1", "3"}, {"1.2", "4"},
                                                             {"2", "2"},    {"3", "3"},   {"4", "4"}};
  for (const auto& [name, number] : kFfd)
    if (version == name) return number;
  return {};
}

// One simulator option and its value; the error text or empty.
std::string SimOption(const std::string& a, const std::string& v, TPreviewRequest& request) {
  if (a == "--ffd") {
    const std::string code = FfdCode(v);
    if (code.empty()) return "--ffd " + v + ": give 1.05, 1.1 or 1.2";
    request.SimArgs.insert(request.SimArgs.end(), {"--ffd", code});
    return {};
  }
  int64_t n = 0;
  if (a != "--shift" && a != "--firmware" && !ParseInt(v, n)) return a + ": " + v + " is not a number";
  if (a == "--shift" && v != "open" && v != "closed") return "--shift: open or closed";
  request.SimArgs.insert(request.SimArgs.end(), {a, v});
  return {};
}

bool IsSimOption(const std::string& a) {
  for (const char* name : {"--ffd", "--sno", "--shift", "--cash", "--model", "--firmware"})
    if (a == name) return true;
  return false;
}

// The words after "preview"; the error text or empty.
std::string ParseRequest(const std::vector<std::string>& args, TPreviewRequest& request) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (IsSimOption(a)) {
      if (i + 1 >= args.size()) return a == "--ffd" ? "--ffd needs 1.05, 1.1 or 1.2" : a + " needs a value";
      std::string error = SimOption(a, args[++i], request);
      if (!error.empty()) return error;
    } else if (a.size() > 1 && a[0] == '-') {
      return "preview: unknown option " + a;
    } else if (request.Document.empty()) {
      request.Document = a;
    } else {
      return "preview takes one document";
    }
  }
  return request.Document.empty() ? "preview needs a document" : "";
}

// The options of the run against the simulator on `device`. A logs folder
// the user gave holds the log; else it goes to the scratch folder and is
// named only if it is kept (KeepLog).
TOptions PreviewOptions(const TOptions& o, const std::string& device, const std::string& logs) {
  TOptions run = o;
  run.Port = device;
  run.HideLog = o.LogDir.empty();
  if (o.LogDir.empty()) run.LogDir = logs;
  run.Batch = true;
  run.KeepGoing = false;
  return run;
}

// The document's kind decides the call, as it does for a host.
TCommand PreviewCommand(const std::string& document) {
  std::string text = document;
  if (!IsXmlText(document)) ReadFile(document, text);
  const bool unfiscal = text.find("<Unfiscal") != std::string::npos &&
                        text.find("<FiscalDocument") == std::string::npos;
  TCommand command;
  command.Name = unfiscal ? "unfiscal" : "fiscal";
  command.Args.push_back(document);
  return command;
}

// Hundredths of a rouble from the tape's "462.00"; false when it is not one.
bool Hundredths(const std::string& roubles, int64_t& value) {
  const size_t point = roubles.find('.');
  if (point == std::string::npos || point == 0 || roubles.size() - point != 3) return false;
  const std::string digits = roubles.substr(0, point) + roubles.substr(point + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) return false;
  value = std::stoll(digits);
  return true;
}

// The driver's log of a refused document, moved out of the scratch folder
// before it goes; the path, or empty when there is none.
std::string KeepLog(const std::string& logs) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path newest;
  for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".log" && (newest.empty() || it->path() > newest)) newest = it->path();
  if (newest.empty()) return {};
  const fs::path kept = fs::path(UserLogFolder()) / ("preview-" + newest.filename().string());
  fs::copy_file(newest, kept, fs::copy_options::overwrite_existing, ec);
  return ec ? std::string() : kept.string();
}

void ShowTape(const TOptions& o, const std::string& document, const std::string& tape, int exitCode,
              const std::string& log) {
  const std::string change = ChangeOnTape(tape);
  if (o.Json) {
    nlohmann::json lines = nlohmann::json::array();
    std::stringstream in(tape);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    nlohmann::json record = {{"type", "preview"}, {"document", document}, {"tape", lines}, {"exit", exitCode}};
    // In hundredths, as all money in the JSON lines.
    if (int64_t hundredths = 0; Hundredths(change, hundredths)) record["change"] = hundredths;
    if (!log.empty()) record["log"] = log;
    EmitJson(record);
    return;
  }
  std::cout << "\n== tape of the simulated register\n" << (tape.empty() ? "(nothing printed)\n" : tape);
  if (!tape.empty() && tape.back() != '\n') std::cout << "\n";
  std::cout << "== end of tape\n";
  if (!change.empty()) std::cout << "change: " << change << "\n";
  std::cout << (exitCode == 0 ? "the document went through; nothing was sent to a real register\n"
                              : "the register would refuse it (exit code " + std::to_string(exitCode) +
                                    "); nothing was sent to a real register\n");
  if (!log.empty()) std::cout << "log: " << log << "\n";
}

}  // namespace

std::string ChangeOnTape(const std::string& tape) {
  size_t at = tape.find("СДАЧА");
  if (at == std::string::npos) return {};
  size_t end = tape.find('\n', at);
  std::string line = tape.substr(at, end == std::string::npos ? std::string::npos : end - at);
  size_t value = line.find_first_not_of(" =", std::string("СДАЧА").size());
  return value == std::string::npos ? std::string() : line.substr(value);
}

int RunPreview(const TOptions& o, const std::vector<std::string>& args) {
  if (!o.Port.empty() || !o.Params.empty() || !o.Baud.empty())
    return Fail(o, "preview never opens a register: leave out --port, --baud and --params", kExitUsage);
  TPreviewRequest request;
  if (const std::string error = ParseRequest(args, request); !error.empty()) return Fail(o, error, kExitUsage);
  const std::string& document = request.Document;
  if (!IsXmlText(document) && !ReadableFile(document))
    return Fail(o, "cannot read the document file " + document, kExitHostFile);

  hostkit::TDriver driver;
  if (!LoadDriver(o, driver)) return kExitLibrary;
  TScratch scratch;
  if (scratch.Path.empty()) return Fail(o, "no scratch folder in /tmp", kExitHostFile);
  const std::string tapeFile = scratch.Path + "/tape.txt";
  TSimProcess sim;
  std::string error;
  if (!sim.Start(SimulatorPath(o.Sim), request.SimArgs, tapeFile, error)) return Fail(o, error, kExitSimulator);
  const TOptions run = PreviewOptions(o, sim.Device(), scratch.Path + "/logs");
  TSession session(driver, run);
  if (!session.PrepareParameters(error)) return Fail(o, error, kExitHostFile);
  const int exitCode = session.Run({PreviewCommand(document)});
  // The tape is written line by line as the register prints.
  std::string tape;
  ReadFile(tapeFile, tape);
  sim.Stop();
  const std::string log = run.HideLog && exitCode != 0 ? KeepLog(run.LogDir) : std::string();
  ShowTape(o, document, tape, exitCode, log);
  return exitCode;
}

}  // namespace host
