// "xelo-host preview": a document runs through the driver against a private
// simulator the host starts and stops; the tape and the result are printed
// and no other register hears a byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/Simulator.h"
#include "support/Files.h"
#include "tools/HostRun.h"

namespace {

using hostrun::Has;
using hostrun::Host;
using hostrun::kHost;
using hostrun::kSource;
using hostrun::RunShell;
using hostrun::kLib;
using hostrun::kSim;
using hostrun::Quote;
using hostrun::TRun;

class HostPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log of a refused document is kept in the user's state folder: here
    // the scratch folder's, not the home of whoever runs the tests.
    setenv("XDG_STATE_HOME", Dir.File("state").c_str(), 1);
    // A register already running, as the shop's own would be; the link is
    // where a careless --port would lead.
    sim::TConfig config;
    config.LinkPath = Dir.File("ttyREG");
    config.Register.RegisteredSno = 3;
    Other = std::make_unique<sim::TSimulator>(config);
    std::string error;
    ASSERT_TRUE(Other->Start(&error)) << error;
  }
  TRun Preview(const std::string& args) {
    return Host("--lib " + Quote(kLib) + " --sim " + Quote(kSim) + " preview " + args, "", "2>/dev/null");
  }
  void ExpectOtherUntouched() {
    EXPECT_EQ(Other->Stats().BytesIn, 0);
    EXPECT_TRUE(Other->Journal().empty());
    EXPECT_TRUE(Other->Tape().empty());
  }

  support::TTempDir Dir;
  std::unique_ptr<sim::TSimulator> Other;
};

TEST_F(HostPreviewTest, PrintsTheTapeAndTheResult) {
  struct TCase {
    std::string Args;
    int Exit;
    std::vector<std::string> Shows;
  } cases[] = {
      {"examples/sale.xml --sno 3",
       0,
       {"== tape of the simulated register", "Вода питьевая 0,5 л", "336.13", "result: 0 Ok", "== end of tape",
        "the document went through"}},
      // Paid 1000.00 for 538.00.
      {"examples/demo/sale.xml", 0, {"Кофе молотый 250 г", "change: 462.00"}},
      // Registered for the general system only, the register refuses the
      // simplified one: the refusal shows before a real receipt is spoiled.
      {"examples/sale.xml", 200, {"result: 200 LogicError", "Система налогообложения", "the register would refuse it"}},
      {"examples/unfiscal.xml", 0, {"СЧЁТ № 42", "== unfiscal examples/unfiscal.xml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    TRun run = Preview(c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << run.Output;
    for (const auto& text : c.Shows) EXPECT_TRUE(Has(run.Output, text)) << text << "\n" << run.Output;
  }
  ExpectOtherUntouched();
}

TEST_F(HostPreviewTest, JsonGivesTheTapeLinesAndTheChange) {
  TRun run = Host("--json --lib " + Quote(kLib) + " --sim " + Quote(kSim) + " preview examples/demo/sale.xml", "",
                  "2>/dev/null");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  nlohmann::json preview, result;
  for (const auto& j : hostrun::JsonLines(run.Output)) {
    ASSERT_TRUE(j.is_object()) << run.Output;
    if (j["type"] == "preview") preview = j;
    if (j["type"] == "result" && j.value("command", "") == "fiscal") result = j;
  }
  EXPECT_EQ(result["result"]["code"], 0) << run.Output;
  EXPECT_EQ(preview["change"], 46200) << run.Output;  // in hundredths, as all money in the JSON lines
  bool item = false;
  for (const auto& line : preview["tape"]) item = item || Has(line.get<std::string>(), "Кофе молотый 250 г");
  EXPECT_TRUE(item) << preview;
  ExpectOtherUntouched();
}

// A log the output names is there after the host exits: a refused
// document's log is kept in the user's state folder, a good one's goes with
// the private simulator unnamed, and one in a folder the user gave stays.
TEST_F(HostPreviewTest, NamesOnlyALogItKeeps) {
  struct TCase {
    std::string Args;
    int Exit;
    std::string Folder;  // where the named log is; empty: none named
  } cases[] = {
      {"preview examples/demo/sale.xml", 0, ""},
      {"--json preview examples/demo/sale.xml", 0, ""},
      {"preview examples/sale.xml", 200, Dir.File("state/xelo-host")},
      {"--json preview examples/sale.xml", 200, Dir.File("state/xelo-host")},
      {"--log-dir " + Quote(Dir.File("mine")) + " preview examples/demo/sale.xml", 0, Dir.File("mine")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    const TRun run = RunShell("cd " + Quote(kSource) + " && XDG_STATE_HOME=" + Quote(Dir.File("state")) + " " +
                              Quote(kHost) + " --lib " + Quote(kLib) + " --sim " + Quote(kSim) + " " + c.Args +
                              " </dev/null 2>/dev/null");
    EXPECT_EQ(run.Exit, c.Exit) << run.Output;
    std::vector<std::string> named;
    std::stringstream in(run.Output);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("log: ", 0) == 0) named.push_back(line.substr(5));
      const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("log")) named.push_back(j["log"].get<std::string>());
    }
    if (c.Folder.empty()) {
      EXPECT_TRUE(named.empty()) << run.Output;
      continue;
    }
    ASSERT_FALSE(named.empty()) << run.Output;
    for (const auto& path : named) {
      EXPECT_EQ(path.rfind(c.Folder + "/", 0), 0u) << path;
      EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    }
  }
  ExpectOtherUntouched();
}

TEST_F(HostPreviewTest, NeverOpensARegister) {
  struct TCase {
    std::string Args;
    int Exit;
    std::string Shows;
  } cases[] = {
      {"--port " + Quote(Dir.File("ttyREG")) + " preview examples/demo/sale.xml", 120,
       "preview never opens a register"},
      {"--params examples/config/xmlConfig-pty.xml preview examples/demo/sale.xml", 120,
       "preview never opens a register"},
      {"--sim /nonexistent/xelo-sim preview examples/demo/sale.xml", 124, "did not start"},
      {"preview examples/demo/missing.xml", 122, "cannot read the document file"},
      {"preview examples/demo/sale.xml --ffd 1.3", 120, "--ffd 1.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    TRun run = Host("--lib " + Quote(kLib) + " " + c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << run.Output;
    EXPECT_TRUE(Has(run.Output, c.Shows)) << run.Output;
  }
  ExpectOtherUntouched();
}

}  // namespace
