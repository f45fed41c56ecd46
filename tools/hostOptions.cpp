/*
 * Reads the command line by one table, kOptions, which also produces the option part of the help,
 * so an option is parsed and documented from the same row. ParseOptions finds the row of each word
 * through FindOption and Spells, lets Apply store the value in TOptions, and leaves words that are
 * no option in rest for the commands. Failures go through Fail, which reports them and hands back
 * the exit code. LoadDriver uses the parsed options, so parsing comes first.
 */
#include "tools/hostOptions.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>

#include "tools/hostFiles.h"
#include "tools/hostJson.h"
#include "tools/hostNames.h"

namespace host {

namespace {

// One option: how it is spelled, what it sets, what help says of it. An
// option sets a text (Text), a flag (Flag), or is read by Parse, which
// returns the error text for a bad value.
struct TOptionRow {
  const char* Names;  // "-n, --instance": each spelling, comma-separated
  const char* Value;  // "N" for an option with a value, nullptr for a flag
  const char* Help;   // its lines in the help text
  // Pointers to members: the row names a field, and Apply sets it in the TOptions it is given. A
  // row with Text or Parse needs a Value, or it would be handed an empty string.
  std::string TOptions::*Text = nullptr;
  bool TOptions::*Flag = nullptr;
  std::string (*Parse)(TOptions&, const std::string&) = nullptr;
};

std::string ParseInstance(TOptions& o, const std::string& value) {
  int64_t n = 0;
  // The range is tested before the cast, which would turn 4294967297 into 1.
  if (!ParseInt(value, n) || n < INT32_MIN || n > INT32_MAX)
    return "the instance number " + value + " is not a 32-bit number";
  o.Instance = static_cast<int32_t>(n);
  return {};
}

// Rows that set a text rely on field order, Text being fourth; the others name their fields to
// skip it.
const TOptionRow kOptions[] = {
    {"--lib", "PATH", "the driver library (default: libXeloViki.so beside this program)", &TOptions::Lib},
    {"--params", "FILE|XML", "driver parameters (default: made from --port, --baud, --log-*)", &TOptions::Params},
    {"--port", "PATH", "serial device of the register; sets PortPath in the parameters", &TOptions::Port},
    {"--baud", "N", "sets BaudRate in the parameters", &TOptions::Baud},
    {"--log-dir", "DIR", "sets LogsFolderPath in the parameters", &TOptions::LogDir},
    {"--log-level", "N", "sets LogLevel in the parameters (3, 4 or 5)", &TOptions::LogLevel},
    {.Names = "-n, --instance", .Value = "N", .Help = "driver instance number (default 1)", .Parse = ParseInstance},
    {"--script", "FILE", "read the commands from FILE, one per line; '#' starts a comment", &TOptions::Script},
    {.Names = "--keep-going",
     .Value = nullptr,
     .Help = "run the remaining commands after a failure",
     .Flag = &TOptions::KeepGoing},
    {"--answer", "BUTTON", "answer dialogs with BUTTON (OK, Yes, No, Cancel, ...) when offered", &TOptions::Answer},
    {.Names = "--batch",
     .Value = nullptr,
     .Help = "never ask at the terminal; answer dialogs by --answer or the default",
     .Flag = &TOptions::Batch},
    {.Names = "--interactive",
     .Value = nullptr,
     .Help = "ask at the terminal even when standard input is not one",
     .Flag = &TOptions::ForceInteractive},
    {"--dialog-codepage", "CP", "code page of dialog texts (default CP1251)", &TOptions::DialogCodePage},
    {.Names = "--json",
     .Value = nullptr,
     .Help = "results, status records, dialogs and errors as JSON lines on\n"
             "standard output, one object per line with a \"type\" (\"result\",\n"
             "\"dialog\", \"error\", \"port\", \"probe\", \"preview\", \"version\",\n"
             "\"help\")",
     .Flag = &TOptions::Json},
    {.Names = "--quiet",
     .Value = nullptr,
     .Help = "no progress lines: otherwise a call that takes longer than a\n"
             "second prints, every few seconds, one line on standard error\n"
             "saying what the driver waits for (read from its log)",
     .Flag = &TOptions::Quiet},
    {"--dev-root", "DIR", "the device folder \"ports\" looks in (default /dev)", &TOptions::DevRoot},
    {"--sim", "PATH", "the simulator program \"preview\" starts", &TOptions::Sim},
    {.Names = "-h, --help", .Value = nullptr, .Help = "this text", .Flag = &TOptions::Help},
    {.Names = "--version",
     .Value = nullptr,
     .Help = "the versions of this program, the simulator and the driver",
     .Flag = &TOptions::Version},
};

// Whether `word` is one of the comma-separated spellings in `names`.
bool Spells(const char* names, const std::string& word) {
  for (const char* at = names; *at;) {
    const char* end = std::strchr(at, ',');
    const size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
    // Whole spellings only: for "-n, --instance" the pieces are "-n" and "--instance", and
    // "--inst" matches neither.
    if (word.size() == length && word.compare(0, length, at, length) == 0) return true;
    if (!end) break;
    at = end + 1;
    while (*at == ' ') ++at;
  }
  return false;
}

const TOptionRow* FindOption(const std::string& word) {
  for (const TOptionRow& row : kOptions)
    if (Spells(row.Names, word)) return &row;
  return nullptr;
}

// Sets what `row` sets from `value` (unused for a flag); the error text or empty.
std::string Apply(const TOptionRow& row, TOptions& o, const std::string& value) {
  // A flag can only be switched on, while a repeated text option keeps its last value.
  if (row.Flag) o.*row.Flag = true;
  if (row.Text) o.*row.Text = value;
  return row.Parse ? row.Parse(o, value) : std::string();
}

}  // namespace

int ParseOptions(int argc, char** argv, TOptions& o, std::vector<std::string>& rest) {
  // Errors found before --json is reached are reported in JSON too.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--json") o.Json = true;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Options are recognised after a command too, so "status --json" works and "--json" does not
    // reach the command.
    const TOptionRow* row = FindOption(word);
    if (!row) {
      // Once a command has been seen, an unknown dashed word may be its own argument: "ports
      // --probe" passes, "--probe ports" is an error. A lone "-" is kept as a word.
      if (word.size() > 1 && word[0] == '-' && rest.empty()) return Fail(o, "unknown option " + word, kExitUsage);
      rest.push_back(word);
      continue;
    }
    if (row->Value && i + 1 >= argc) return Fail(o, word + " needs a value", kExitUsage);
    // Stepping i over the value keeps it from being read as an option, even when it starts with a
    // dash, as in "--script -".
    const std::string error = Apply(*row, o, row->Value ? argv[++i] : "");
    if (!error.empty()) return Fail(o, error, kExitUsage);
  }
  return 0;
}

std::string OptionsHelp() {
  // The help column starts at 27; a continuation line is indented to it.
  constexpr size_t kColumn = 26;
  std::string text;
  for (const TOptionRow& row : kOptions) {
    std::string head = std::string("  ") + row.Names + (row.Value ? std::string(" ") + row.Value : "");
    // "  --lib PATH" is 12 characters and is padded to 26; a head of 26 or more still gets one
    // blank before its help.
    head.resize(std::max(kColumn, head.size() + 1), ' ');
    text += head;
    for (const char* c = row.Help; *c; ++c) text += *c == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, *c);
    text += "\n";
  }
  return text;
}

// Writes to standard error in JSON mode as well, and returns the code so that a caller can report
// and return in one statement.
int Fail(const TOptions& o, const std::string& message, int exitCode) {
  std::cerr << "xelo-host: " << message << "\n";
  if (exitCode == kExitUsage) std::cerr << "Try 'xelo-host --help'.\n";
  if (o.Json) EmitJson(ErrorJson(message, exitCode));
  return exitCode;
}

// Reports nothing on failure; the reason stays in driver.Error() for the caller.
bool LoadQuietly(const TOptions& o, hostkit::TDriver& driver) {
  return driver.Load(o.Lib.empty() ? hostkit::DefaultLibraryPath() : o.Lib, hostkit::TSearch::CurrentFolderFirst);
}

// Fail's code is dropped here, so on false the caller itself must end with kExitLibrary.
bool LoadDriver(const TOptions& o, hostkit::TDriver& driver) {
  if (LoadQuietly(o, driver)) return true;
  Fail(o, driver.Error(), kExitLibrary);
  return false;
}

}  // namespace host
