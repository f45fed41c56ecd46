// The host's help, versions, manual pages and progress lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Simulator.h"
#include "support/Files.h"
#include "tools/HostRun.h"

namespace {

using hostrun::Has;
using hostrun::Host;
using hostrun::kLib;
using hostrun::kSim;
using hostrun::Quote;
using hostrun::TRun;

const char* const kCommands[] = {"init",    "init-plain", "started", "status",  "fiscal",  "unfiscal",   "display",
                                 "program", "drawer",     "zreport", "menu",    "options", "last-error", "max-protocol",
                                 "done",    "echo",       "ports",   "preview", "help"};

TEST(HostHelp, EveryCommandHasItsHelpAndTheManualPageSaysTheSame) {
  TRun full = Host("--help");
  ASSERT_EQ(full.Exit, 0) << full.Output;
  const std::string man = support::ReadFile(XELO_BINARY_DIR "/man/xelo-host.1");
  EXPECT_TRUE(Has(man, ".TH XELO-HOST 1")) << man;
  EXPECT_TRUE(Has(man, ".SH OPTIONS")) << man;
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    TRun one = Host(std::string("help ") + command);
    EXPECT_EQ(one.Exit, 0) << one.Output;
    EXPECT_TRUE(Has(one.Output, std::string("  ") + command)) << one.Output;
    EXPECT_TRUE(Has(full.Output, one.Output)) << one.Output;
    // "COMMAND --help" is the same text.
    EXPECT_EQ(Host(std::string(command) + " --help").Output, one.Output);
    EXPECT_TRUE(Has(man, std::string("  ") + command)) << command;
  }
  for (const char* option : {"--json", "--quiet", "--dev-root", "--sim", "--version", "--probe", "--ffd"})
    EXPECT_TRUE(Has(full.Output, option)) << option;
  // For scripts, the same text in a record.
  const auto records = hostrun::JsonLines(Host("--json help ports").Output);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["type"], "help");
  EXPECT_EQ(records[0]["text"], Host("help ports").Output);
  TRun unknown = Host("help frobnicate");
  EXPECT_EQ(unknown.Exit, 120) << unknown.Output;

  const std::string simMan = support::ReadFile(XELO_BINARY_DIR "/man/xelo-sim.1");
  EXPECT_TRUE(Has(simMan, ".TH XELO-SIM 1")) << simMan;
  EXPECT_TRUE(Has(simMan, "--listen-baud")) << simMan;
}

// Each command's help says what it does, explains every argument its
// synopsis names, and ends with an example that runs the command.
TEST(HostHelp, EachCommandSaysWhatItDoesItsArgumentsAndAnExample) {
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    const std::string text = Host(std::string("help ") + command).Output;
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u) << text;
    const std::string example = "Example: xelo-host ";
    const size_t at = lines.back().find(example);
    ASSERT_NE(at, std::string::npos) << text;
    std::stringstream used(lines.back().substr(at + example.size()));
    bool runs = false;
    for (std::string w; used >> w;) runs = runs || w == command;
    EXPECT_TRUE(runs) << lines.back();
    // What it does: a sentence besides the example.
    EXPECT_NE(lines[0].find_first_not_of(' ', 26), std::string::npos) << text;
    // The synopsis' arguments (DOC, FLAGS, MASK, N, ...) each come back in the text.
    const std::string synopsis = lines[0].substr(0, 26);
    const std::string rest = text.substr(synopsis.size());
    std::stringstream words(synopsis);
    for (std::string w; words >> w;) {
      const std::string arg = w.substr(w[0] == '[' ? 1 : 0, w.find(']') == std::string::npos
                                                                ? std::string::npos
                                                                : w.find(']') - (w[0] == '[' ? 1 : 0));
      if (arg.empty() || arg.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) continue;
      EXPECT_TRUE(std::regex_search(rest, std::regex("\\b" + arg + "\\b"))) << arg << " is not explained:\n" << text;
    }
  }
}

// A file an example names is in the source tree, where a newcomer runs the
// examples from. A file name is a word with an extension that is neither an
// option, nor an absolute path (the user's own devices and output files),
// nor XML text.
TEST(HostHelp, EveryFileAnExampleNamesIsInTheSourceTree) {
  const std::string full = Host("--help").Output;
  std::set<std::string> named;
  std::stringstream lines(full);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("Example: xelo-host ");
    if (at == std::string::npos) continue;
    SCOPED_TRACE(line);
    std::stringstream words(line.substr(at));
    for (std::string w; words >> w;) {
      if (w.find_first_of("-/<'\"") == 0) continue;
      if (!std::regex_match(w, std::regex(R"([A-Za-z0-9_./]+\.[A-Za-z]+)"))) continue;
      named.insert(w);
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(hostrun::kSource) / w))
          << w << " is named by an example and is not in the source tree";
    }
  }
  // The finder finds the names the examples are known to use.
  for (const char* known : {"examples/sale.xml", "examples/menu.xml", "examples/program.xml"})
    EXPECT_EQ(named.count(known), 1u) << known;
}

TEST(HostHelp, VersionNamesHostSimulatorAndDriver) {
  TRun run = Host("--lib " + Quote(kLib) + " --sim " + Quote(kSim) + " --version");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "xelo-host 7.67.72.0\n")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "simulator: xelo-sim 7.67.72.0\n")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "driver: 7.67.72.0 (" + kLib + ")")) << run.Output;
  run = hostrun::RunShell(Quote(kSim) + " --version");
  EXPECT_EQ(run.Output, "xelo-sim 7.67.72.0\n");
}

// A call that waits on the register prints what it waits for on standard
// error; --quiet keeps it silent.
TEST(HostProgress, SlowCallSaysWhatTheDriverWaitsFor) {
  struct TCase {
    const char* Name;
    sim::TFault Fault;
    std::string Commands;
    std::vector<std::string> Shows;
  } cases[] = {
      {"busy at the start",
       sim::TFault::BusyFor(3500),
       "status 0x100",
       {"xelo-host: init, ", " s: waiting for the register's answer to "}},
      // From level 4 the log shows the register acknowledging the probes.
      {"busy, logged in detail",
       sim::TFault::BusyFor(6000),
       "--log-level 4 status 0x100",
       {"xelo-host: init, ", " s: the register is busy with "}},
      {"busy on the second item",
       [] {
         sim::TFault f = sim::TFault::BusyFor(3500, sim::cmdAddItem);
         f.Skip = 1;
         return f;
       }(),
       "fiscal examples/demo/sale.xml",
       {"xelo-host: fiscal, ", "waiting for the register's answer to AddItem, item 2 of 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool quiet : {false, true}) {
      sim::TSimulator reg;
      std::string error;
      ASSERT_TRUE(reg.Start(&error)) << error;
      reg.InjectFault(c.Fault);
      support::TTempDir dir;
      // Standard error only.
      TRun run = Host(std::string(quiet ? "--quiet " : "") + "--lib " + Quote(kLib) + " --port " +
                          Quote(reg.DevicePath()) + " --log-dir " + Quote(dir.Path()) + " " + c.Commands,
                      "", "2>&1 >/dev/null");
      EXPECT_EQ(run.Exit, 0) << run.Output;
      if (quiet)
        EXPECT_EQ(run.Output, "");
      else
        for (const auto& text : c.Shows) EXPECT_TRUE(Has(run.Output, text)) << text << "\n" << run.Output;
    }
  }
}

}  // namespace
