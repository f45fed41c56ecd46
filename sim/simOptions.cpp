/*
 * Turns the program's arguments into a TProgramOptions through one table, whose rows hold an
 * option's name, the kind and range of its value, its help text and a function that stores it.
 * ParseOptions walks the arguments: Find picks the row, Take checks the value and calls the row's
 * Apply, which writes into the TParsing shared by the whole run. The walk goes on while the Result
 * there is Serve, so an error, --help or --version ends it. The starting shift is set up after the
 * walk, from the word --shift left behind. OptionsHelp prints the same rows.
 */
#include "sim/simOptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <grp.h>

#include "sim/simControl.h"

namespace sim {

namespace {

// What an option takes after its name.
enum class TArg {
  None,    // a flag
  Text,    // any text
  Number,  // a number (decimal, 0x hexadecimal, 0 octal) from Min to Max
  Choice,  // one of the words of Value, separated by '|'
};

// A command line being read.
struct TParsing {
  TProgramOptions Options;
  // Kept as a word until the whole line is read; OpenShift turns it into register state.
  std::string Shift = "closed";
  // Doubles as the loop's run flag: an Apply or Take that sets something other than Serve ends the
  // parsing.
  TCommandLine Result = TCommandLine::Serve;
  std::string Error;
};

// One option. Find matches Name and Alias, Take checks the value by Arg, and OptionsHelp prints
// the rest. For a Choice, Value is both the help text and the list of accepted words, so editing
// it changes what is accepted.
struct TOptionRow {
  const char* Name;   // "--link"
  const char* Alias;  // another spelling ("-h"), nullptr when none
  const char* Value;  // what follows, as the help shows it ("PATH"); nullptr for a flag
  TArg Arg;
  long long Min, Max;  // Number: the range taken
  const char* Help;    // help text; a '\n' continues it on the next line
  // Gets an empty text for a flag, and 0 as the number unless Arg is Number. It may still refuse a
  // value by setting Result and Error.
  void (*Apply)(TParsing& parsing, const std::string& text, long long number);
};

// Upper bound for options stored in an int, so that the static_cast in their Apply cannot change
// the value.
constexpr long long kInt = INT_MAX;

// A group by name, or by number when no group has that name.
bool GroupId(const std::string& text, long long& gid) {
  // The name is tried first, so a group that is called "1000" wins over the group numbered 1000.
  if (const group* g = getgrnam(text.c_str())) {
    gid = static_cast<long long>(g->gr_gid);
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  // strtoll stops at the first character it cannot use, so *end catches "12x"; an overflow shows
  // up as ERANGE. Base 10 means "010" is group 10 here, unlike the numbers of other options.
  if (text.empty() || *end || errno == ERANGE || n < 0 || n > INT_MAX) return false;
  gid = n;
  return true;
}

using TA = TParsing;
using TS = const std::string;
// clang-format off
const TOptionRow kOptions[] = {
    {"--link", nullptr, "PATH", TArg::Text, 0, 0, "also place a symbolic link to the device here (removed at exit)",
     [](TA& p, TS& v, long long) { p.Options.Config.LinkPath = v; }},
    {"--tape", nullptr, "FILE|-", TArg::Text, 0, 0, "append the printed tape to FILE, or '-' for standard output",
     [](TA& p, TS& v, long long) { p.Options.Config.TapePath = v; }},
    {"--group", nullptr, "GROUP", TArg::Text, 0, 0,
     "give the terminal to this group (a name or a number), which may then\n"
     "read and write it (mode 0660): for a service running as its own user",
     [](TA& p, TS& v, long long) {
       // Remains -1, which names no group, when the lookup fails.
       long long gid = -1;
       if (!GroupId(v, gid)) {
         p.Error = "--group: no group " + v;
         p.Result = TCommandLine::BadValue;
       }
       p.Options.Config.PtyGroup = gid;
     }},
    {"--tcp", nullptr, "PORT", TArg::Number, 0, 65535,
     "listen on TCP instead of a terminal (0 = any free port; the driver's\n"
     "PortPath is then tcp://HOST:PORT, printed at start)",
     [](TA& p, TS&, long long n) { p.Options.Config.TcpPort = static_cast<int>(n); }},
    {"--listen", nullptr, "ADDRESS", TArg::Text, 0, 0,
     "the IPv4 address --tcp listens on (default 127.0.0.1, this machine only)",
     [](TA& p, TS& v, long long) { p.Options.Config.TcpHost = v; }},
    {"--control", nullptr, "FIFO", TArg::Text, 0, 0, "read control commands from this named pipe (created and removed)",
     [](TA& p, TS& v, long long) { p.Options.ControlPath = v; }},
    {"--baud", nullptr, "N", TArg::Number, 0, kInt, "pace output at N baud (bytes * 10 / N seconds)",
     [](TA& p, TS&, long long n) { p.Options.Config.LineBaud = static_cast<int>(n); }},
    {"--listen-baud", nullptr, "N", TArg::Number, 0, kInt,
     "hear requests only while the line is set to N baud (others are noise)",
     [](TA& p, TS&, long long n) { p.Options.Config.ListenBaud = static_cast<int>(n); }},
    {"--model", nullptr, "CODE", TArg::Number, 0, kInt, "model code (1..5 Viki Print, 8 Pirit; default 4)",
     [](TA& p, TS&, long long n) { p.Options.Config.Register.ModelCode = static_cast<int>(n); }},
    {"--ffd", nullptr, "N", TArg::Number, 0, kInt, "FFD version of the FN: 2 = 1.05, 3 = 1.1, 4 = 1.2 (default 4)",
     [](TA& p, TS&, long long n) { p.Options.Config.Register.FfdVersion = static_cast<int>(n); }},
    {"--firmware", nullptr, "ID", TArg::Text, 0, 0, "working firmware identifier (default 665.4.42)",
     [](TA& p, TS& v, long long) { p.Options.Config.Register.WorkFirmwareId = v; }},
    {"--sno", nullptr, "BITS", TArg::Number, 0, kInt, "registered taxation systems as a bit set (default 1)",
     [](TA& p, TS&, long long n) { p.Options.Config.Register.RegisteredSno = static_cast<int>(n); }},
    {"--conditions", nullptr, "BITS", TArg::Number, 0, UINT32_MAX, "tag 1290 of the registration (default 0x100)",
     [](TA& p, TS&, long long n) { p.Options.Config.Register.UsageConditions = static_cast<uint32_t>(n); }},
    {"--shift", nullptr, "open|closed|expired", TArg::Choice, 0, 0, "shift at start (default closed)",
     [](TA& p, TS& v, long long) { p.Shift = v; }},
    {"--work-begun", nullptr, nullptr, TArg::None, 0, 0, "start as if BeginWork had been done",
     [](TA& p, TS&, long long) { p.Options.Config.Register.WorkBegun = true; }},
    {"--paper", nullptr, "present|low|out", TArg::Choice, 0, 0, "paper at start (default present)",
     [](TA& p, TS& v, long long) {
       // Take has already refused words outside the row's list, so the last branch can stand for
       // "present".
       p.Options.Config.Register.Paper = v == "out" ? TPaper::Out : v == "low" ? TPaper::Low : TPaper::Present;
     }},
    {"--serial", nullptr, "DIGITS", TArg::Text, 0, 0,
     "factory number, 1 to 16 digits (default 0491000012345678): two simulated\n"
     "tills with numbers of their own are told apart",
     [](TA& p, TS& v, long long) {
       // The number is handled as text because a leading zero counts: as a Number option,
       // 0491000012345678 would be read as octal and refused at the digit 9.
       if (v.empty() || v.size() > 16 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
         p.Error = "--serial takes 1 to 16 digits, not " + v;
         p.Result = TCommandLine::BadValue;
       }
       p.Options.Config.Register.FactoryNumber = v;
     }},
    {"--cash", nullptr, "HUNDREDTHS", TArg::Number, 0, LLONG_MAX, "cash in the drawer",
     [](TA& p, TS&, long long n) { p.Options.Config.Register.Cash = n; }},
    {"--password", nullptr, "XXXX", TArg::Text, 0, 0, "connection password (default KMVD)",
     [](TA& p, TS& v, long long) { p.Options.Config.Register.Password = v; }},
    {"--idle-enq", nullptr, "ack|silent", TArg::Choice, 0, 0, "answer to ENQ with nothing in progress (default ack)",
     [](TA& p, TS& v, long long) { p.Options.Config.IdleEnq = v == "silent" ? TIdleEnq::Silent : TIdleEnq::Ack; }},
    {"--error-text", nullptr, nullptr, TArg::None, 0, 0, "send the extended error text in field 3",
     [](TA& p, TS&, long long) { p.Options.Config.ExtendedErrorText = true; }},
    {"--fault", nullptr, "DESC", TArg::Text, 0, 0, "arm a fault at start (repeatable; see 'help' below)",
     [](TA& p, TS& v, long long) {
       TFault fault;
       // Repeated options add up, so the faults keep the order of the command line.
       if (!ParseFault(v, fault, p.Error)) p.Result = TCommandLine::BadValue;
       else p.Options.Faults.push_back(fault);
     }},
    {"--help", "-h", nullptr, TArg::None, 0, 0, "this text and the control commands",
     [](TA& p, TS&, long long) { p.Result = TCommandLine::ShowHelp; }},
    {"--version", nullptr, nullptr, TArg::None, 0, 0, "the program's version",
     [](TA& p, TS&, long long) { p.Result = TCommandLine::ShowVersion; }},
};
// clang-format on

// The help's left column is this wide; a longer one is followed by two spaces.
constexpr size_t kColumn = 20;

// Needs the exact spelling: "--tcp=5000" matches no row, since a value is a separate argument.
const TOptionRow* Find(const std::string& name) {
  for (const auto& row : kOptions)
    if (name == row.Name || (row.Alias && name == row.Alias)) return &row;
  return nullptr;
}

// The bars around both strings keep a part of a word from matching: "|low|" is found in
// "|present|low|out|", "|lo|" is not.
bool IsChoice(const char* words, const std::string& word) {
  const std::string all = std::string("|") + words + "|";
  return !word.empty() && all.find("|" + word + "|") != std::string::npos;
}

// The number an option's value stands for; false when it is not one.
bool Number(const std::string& text, long long& number) {
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose: "0x100" is 256, "010" is 8, "10" is 10.
  number = std::strtoll(text.c_str(), &end, 0);
  // The ERANGE test matters most for --cash: strtoll clamps an overflow to LLONG_MAX, which that
  // option's range would let through.
  return !*end && errno != ERANGE;
}

// Reads one option's value (when it takes one) and applies it.
void Take(TParsing& p, const TOptionRow& row, const std::vector<std::string>& args, size_t& i) {
  // Bound to the option's own element, so messages still name the option after i has moved on to
  // the value.
  const std::string& name = args[i];
  if (row.Arg == TArg::None) return row.Apply(p, std::string(), 0);
  // Failure is assumed first; the error branches below just set their text, and the last branch
  // puts Serve back.
  p.Result = TCommandLine::BadValue;
  if (i + 1 >= args.size()) {
    p.Error = name + " needs a value";
    return;
  }
  // Advances the caller's index, so the loop does not take the value for an option. The value may
  // itself begin with dashes: "--link --tcp" places the link at "--tcp".
  const std::string& value = args[++i];
  long long number = 0;
  if (row.Arg == TArg::Number && !Number(value, number)) {
    p.Error = "bad number for " + name + ": " + value;
  } else if (row.Arg == TArg::Number && (number < row.Min || number > row.Max)) {
    p.Error = name + " takes a number from " + std::to_string(row.Min) + " to " + std::to_string(row.Max);
  } else if (row.Arg == TArg::Choice && !IsChoice(row.Value, value)) {
    p.Error = name + " takes " + row.Value + ", not " + value;
  } else {
    // Must come before Apply, which may set BadValue itself; the other way round, a refused
    // --serial or --group would be lost.
    p.Result = TCommandLine::Serve;
    row.Apply(p, value, number);
  }
}

// A shift open (or expired: opened 25 hours ago) at start.
void OpenShift(TRegisterState& state, const std::string& shift) {
  if (shift == "closed") return;
  state.ShiftOpen = true;
  // An open shift is numbered from 1, while a higher number already in the state is kept.
  state.ShiftNumber = std::max(state.ShiftNumber, 1);
  // 25 hours is past the 24 that TRegister::ShiftExpired allows, so the shift counts as expired
  // from the first request.
  state.ShiftOpenedAt = time(nullptr) - (shift == "expired" ? 25 * 3600 : 0);
}

}  // namespace

TCommandLine ParseOptions(const std::vector<std::string>& args, TProgramOptions& options, std::string& error) {
  TParsing p;
  for (size_t i = 0; i < args.size() && p.Result == TCommandLine::Serve; ++i) {
    const TOptionRow* row = Find(args[i]);
    if (!row) {
      p.Result = TCommandLine::UnknownOption;
      p.Error = "unknown option " + args[i];
    } else {
      Take(p, *row, args, i);
    }
  }
  // Done after the loop, so the place of --shift among the options does not matter and the last
  // one given wins.
  OpenShift(p.Options.Config.Register, p.Shift);
  options = std::move(p.Options);
  error = p.Error;
  return p.Result;
}

std::string OptionsHelp() {
  std::string help = "usage: xelo-sim [options]\n";
  for (const auto& row : kOptions) {
    std::string left = row.Name;
    if (row.Alias) left += std::string(", ") + row.Alias;
    if (row.Value) left += std::string(" ") + row.Value;
    std::string line = "  " + left;
    // Pads to a common column: "--link PATH" has 11 characters and gets 10 spaces, so its help
    // starts after 2 + 20 + 1 = 23 characters. A left part of 20 or more gets two spaces.
    if (*row.Help) line += std::string(left.size() < kColumn ? kColumn - left.size() + 1 : 2, ' ');
    // A continued line is indented by the same 23 characters, to sit under the first.
    for (const char* c = row.Help; *c; ++c)
      line += *c == '\n' ? "\n" + std::string(2 + kColumn + 1, ' ') : std::string(1, *c);
    help += line + "\n";
  }
  return help + "\n";
}

}  // namespace sim
