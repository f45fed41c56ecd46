// The xelo-sim command line: what each option sets, what is refused and why,
// and that the help shows every option the parser takes.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "sim/simOptions.h"

namespace simtest {
namespace {

using sim::TCommandLine;
using sim::TProgramOptions;

// Gives argument lists to sim::ParseOptions and checks its result, the settings it stores and the
// exact error text. Arguments are read from left to right, and reading ends at the first help,
// version or error, so what comes first decides the result. Each case gets new options and a new
// error string, so nothing carries over from the case before. The last test goes the other way: it
// takes the option names out of OptionsHelp and tries each on the parser.
TEST(SimOptions, EachOptionSetsItsSetting) {
  struct TCase {
    std::vector<std::string> Args;
    // The generic lambdas below get a const TProgramOptions through this signature, so a check can
    // only read the options.
    std::function<bool(const TProgramOptions&)> Check;
  };
  // The row with --model 4 is there for what it leaves alone: without --group and --serial the
  // group stays -1 and the factory number keeps its default. A serial of "7" is stored as given,
  // without padding.
  const TCase cases[] = {
      {{"--link", "/tmp/l", "--tape", "-"},
       [](auto& o) { return o.Config.LinkPath == "/tmp/l" && o.Config.TapePath == "-"; }},
      {{"--tcp", "0", "--listen", "0.0.0.0"},
       [](auto& o) { return o.Config.TcpPort == 0 && o.Config.TcpHost == "0.0.0.0"; }},
      {{"--tcp", "65535"}, [](auto& o) { return o.Config.TcpPort == 65535; }},
      {{"--control", "/tmp/c"}, [](auto& o) { return o.ControlPath == "/tmp/c"; }},
      {{"--baud", "9600", "--listen-baud", "115200"},
       [](auto& o) { return o.Config.LineBaud == 9600 && o.Config.ListenBaud == 115200; }},
      {{"--model", "8", "--ffd", "2", "--firmware", "1.2.3"},
       [](auto& o) {
         return o.Config.Register.ModelCode == 8 && o.Config.Register.FfdVersion == 2 &&
                o.Config.Register.WorkFirmwareId == "1.2.3";
       }},
      {{"--sno", "0x21", "--conditions", "0x1C000"},
       [](auto& o) {
         return o.Config.Register.RegisteredSno == 0x21 && o.Config.Register.UsageConditions == 0x1C000u;
       }},
      {{"--work-begun", "--error-text"},
       [](auto& o) { return o.Config.Register.WorkBegun && o.Config.ExtendedErrorText; }},
      {{"--paper", "low"}, [](auto& o) { return o.Config.Register.Paper == sim::TPaper::Low; }},
      {{"--paper", "out"}, [](auto& o) { return o.Config.Register.Paper == sim::TPaper::Out; }},
      {{"--cash", "123456", "--password", "ABCD"},
       [](auto& o) { return o.Config.Register.Cash == 123456 && o.Config.Register.Password == "ABCD"; }},
      {{"--serial", "0491000000000002"}, [](auto& o) { return o.Config.Register.FactoryNumber == "0491000000000002"; }},
      {{"--serial", "7"}, [](auto& o) { return o.Config.Register.FactoryNumber == "7"; }},
      {{"--group", "0"}, [](auto& o) { return o.Config.PtyGroup == 0; }},
      {{"--group", "root"}, [](auto& o) { return o.Config.PtyGroup == 0; }},
      {{"--model", "4"}, [](auto& o) { return o.Config.PtyGroup == -1 && o.Config.Register.FactoryNumber == "0491000012345678"; }},
      {{"--idle-enq", "silent"}, [](auto& o) { return o.Config.IdleEnq == sim::TIdleEnq::Silent; }},
      {{"--shift", "closed"}, [](auto& o) { return !o.Config.Register.ShiftOpen; }},
      {{"--shift", "open"},
       [](auto& o) {
         // The opening time is compared with the clock now, and 60 seconds of difference are
         // allowed for a slow run.
         return o.Config.Register.ShiftOpen && o.Config.Register.ShiftNumber >= 1 &&
                std::abs(o.Config.Register.ShiftOpenedAt - time(nullptr)) < 60;
       }},
      {{"--shift", "expired"},
       [](auto& o) {
         // An expired shift is still open; it only began more than 86400 seconds ago.
         return o.Config.Register.ShiftOpen && time(nullptr) - o.Config.Register.ShiftOpenedAt > 24 * 3600;
       }},
      {{"--shift", "open", "--shift", "closed"}, [](auto& o) { return !o.Config.Register.ShiftOpen; }},
      {{"--fault", "drop 31", "--fault", "busy 200 42"},
       [](auto& o) {
         // Repeated --fault options add up in the order given, whereas for --shift the last one
         // wins, as the row above shows. In "busy 200 42" the duration is decimal and the command
         // hex.
         return o.Faults.size() == 2 && o.Faults[0].Kind == sim::TFaultKind::DropAnswer &&
                o.Faults[0].Command == 0x31 && o.Faults[1].Kind == sim::TFaultKind::Busy &&
                o.Faults[1].DurationMs == 200 && o.Faults[1].Command == 0x42;
       }},
  };
  for (const auto& c : cases) {
    TProgramOptions options;
    std::string error;
    EXPECT_EQ(sim::ParseOptions(c.Args, options, error), TCommandLine::Serve) << c.Args[0] << ": " << error;
    EXPECT_TRUE(c.Check(options)) << c.Args[0] << " " << c.Args.back();
  }
}

TEST(SimOptions, BadCommandLinesAreRefusedWithTheReason) {
  struct TCase {
    std::vector<std::string> Args;
    TCommandLine Result;
    std::string Error;
  };
  // A value that is no number, or has too many digits to hold, is a "bad number"; one that reads
  // well but lies outside the option's limits gets the range message. 4294967297 is 2^32 + 1 and
  // would turn into 1 if it were cut to 32 bits. --conditions goes up to 4294967295, twice as far
  // as --model. A group of -1 is refused, although that is the value PtyGroup has when no group is
  // given. --work-begun takes no value, so the word after it is read as an option.
  const TCase cases[] = {
      {{"--baud"}, TCommandLine::BadValue, "--baud needs a value"},
      {{"--link"}, TCommandLine::BadValue, "--link needs a value"},
      {{"--model", "4x"}, TCommandLine::BadValue, "bad number for --model: 4x"},
      {{"--cash", "99999999999999999999"}, TCommandLine::BadValue, "bad number for --cash: 99999999999999999999"},
      {{"--tcp", "65536"}, TCommandLine::BadValue, "--tcp takes a number from 0 to 65535"},
      {{"--tcp", "-1"}, TCommandLine::BadValue, "--tcp takes a number from 0 to 65535"},
      {{"--baud", "-9600"}, TCommandLine::BadValue, "--baud takes a number from 0 to 2147483647"},
      {{"--model", "4294967297"}, TCommandLine::BadValue, "--model takes a number from 0 to 2147483647"},
      {{"--conditions", "0x100000000"}, TCommandLine::BadValue, "--conditions takes a number from 0 to 4294967295"},
      {{"--shift", "opne"}, TCommandLine::BadValue, "--shift takes open|closed|expired, not opne"},
      {{"--paper", "gone"}, TCommandLine::BadValue, "--paper takes present|low|out, not gone"},
      {{"--idle-enq", ""}, TCommandLine::BadValue, "--idle-enq takes ack|silent, not "},
      {{"--fault", "melt"}, TCommandLine::BadValue, "unknown fault: melt"},
      {{"--fault", "drop zz"}, TCommandLine::BadValue, "bad command code zz"},
      {{"--serial", ""}, TCommandLine::BadValue, "--serial takes 1 to 16 digits, not "},
      {{"--serial", "04910000123456789"}, TCommandLine::BadValue, "--serial takes 1 to 16 digits, not 04910000123456789"},
      {{"--serial", "12-34"}, TCommandLine::BadValue, "--serial takes 1 to 16 digits, not 12-34"},
      {{"--group", "no-such-group-here"}, TCommandLine::BadValue, "--group: no group no-such-group-here"},
      {{"--group", "-1"}, TCommandLine::BadValue, "--group: no group -1"},
      {{"--group"}, TCommandLine::BadValue, "--group needs a value"},
      {{"--nope"}, TCommandLine::UnknownOption, "unknown option --nope"},
      {{"--work-begun", "stray"}, TCommandLine::UnknownOption, "unknown option stray"},
      {{"--nope", "--help"}, TCommandLine::UnknownOption, "unknown option --nope"},
      {{"--model", "x", "--help"}, TCommandLine::BadValue, "bad number for --model: x"},
  };
  for (const auto& c : cases) {
    TProgramOptions options;
    std::string error;
    EXPECT_EQ(sim::ParseOptions(c.Args, options, error), c.Result) << c.Args[0];
    // The whole text is compared, so a changed wording in the parser has to be changed in the
    // table too.
    EXPECT_EQ(error, c.Error) << c.Args[0];
  }
}

TEST(SimOptions, HelpAndVersionStopTheReading) {
  struct TCase {
    std::vector<std::string> Args;
    TCommandLine Result;
  };
  // What follows the help or version option is not looked at: the unknown --nope, the --baud
  // without a value and the bad model number all go unnoticed. An empty list is valid and means to
  // serve with the defaults.
  const TCase cases[] = {
      {{"--help"}, TCommandLine::ShowHelp},
      {{"-h", "--nope"}, TCommandLine::ShowHelp},
      {{"--link", "/tmp/l", "--help", "--baud"}, TCommandLine::ShowHelp},
      {{"--version", "--model", "x"}, TCommandLine::ShowVersion},
      {{}, TCommandLine::Serve},
  };
  for (const auto& c : cases) {
    TProgramOptions options;
    std::string error;
    // Prints the number of arguments, because the last case has no first argument to name.
    EXPECT_EQ(sim::ParseOptions(c.Args, options, error), c.Result) << c.Args.size();
    EXPECT_TRUE(error.empty());
  }
}

// Every option the help shows is one the parser takes, each shown once, in
// the help's two columns.
TEST(SimOptions, HelpShowsEachOptionOnceInTwoColumns) {
  std::istringstream help(sim::OptionsHelp());
  std::string line;
  std::getline(help, line);
  EXPECT_EQ(line, "usage: xelo-sim [options]");
  std::vector<std::string> seen;
  // The options end at the first blank line, and the check after the loop makes sure that nothing
  // follows it.
  while (std::getline(help, line) && !line.empty()) {
    // rfind with position 0 looks only at the start of the line, so this asks whether the line
    // begins with two spaces.
    ASSERT_EQ(line.rfind("  ", 0), 0u) << line;
    // Three leading spaces mark a continued description. It names no option, so only its column is
    // checked.
    if (line.rfind("   ", 0) == 0) {  // a description's second line, in the right column
      EXPECT_EQ(line.find_first_not_of(' '), 23u) << line;
      continue;
    }
    std::istringstream words(line);
    std::string name, value;
    words >> name;
    // A comma after the name is cut off, as the parser would not know the name with it.
    if (name.back() == ',') name.pop_back();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name;
    seen.push_back(name);
    TProgramOptions options;
    std::string error;
    // The name is tried without a value, so BadValue is as good as Serve or ShowHelp here. Only
    // UnknownOption means that the help shows something the parser does not take.
    EXPECT_NE(sim::ParseOptions({name}, options, error), TCommandLine::UnknownOption) << name;
  }
  EXPECT_FALSE(std::getline(help, line));  // the blank line ends it
  // Without this the loop above would also pass for a help text that lists no options.
  for (const char* name : {"--link", "--tcp", "--fault", "--shift", "--help", "--version"})
    EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 1) << name;
}

}  // namespace
}  // namespace simtest
