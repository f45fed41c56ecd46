// The JSON form of the documents through the command-line host: a file
// ending in .json or text starting with '{' goes through the same mapper as
// the service's, and the register prints what it says; a document that does
// not fit is refused before the driver is called.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/Simulator.h"
#include "support/Files.h"
#include "tools/HostRun.h"

namespace {

using hostrun::Has;
using hostrun::Host;
using hostrun::kLib;
using hostrun::Quote;
using hostrun::TRun;

// Runs the command-line host on JSON documents against a simulated register, then checks both
// sides: the exit code and output of the host, and the tape, settings and requests of the
// simulator. The fixture gives each test its own simulator and temporary folder, while the cases
// inside one test share them. That is why the first test clears the tape before each case and the
// second lets it add up to the end.
const char* const kSale = R"({"type":"sale","operator":{"name":"Кассир Орлова"},"taxation":"osn",
  "items":[{"name":"Чай зелёный","code":"11","quantity":"1.500","price":"120.00","vat":"vat22"}],
  "payments":[{"kind":"cash","amount":"200.00"}]})";

class HostJsonDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    Sim = std::make_unique<sim::TSimulator>(sim::TConfig{});
    std::string error;
    ASSERT_TRUE(Sim->Start(&error)) << error;
  }
  TRun Run(const std::string& args) {
    // Logs go under the temporary folder, so they are removed together with it.
    return Host("--lib " + Quote(kLib) + " --port " + Quote(Sim->DevicePath()) + " --log-dir " +
                Quote(Dir.Path() + "/logs") + " " + args);
  }
  // Returns the full path, so a case can write its file and name it in the same expression.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = Dir.Path() + "/" + name;
    support::WriteFile(path, text);
    return path;
  }

  support::TTempDir Dir;
  std::unique_ptr<sim::TSimulator> Sim;
};

TEST_F(HostJsonDocument, EveryJsonFormIsMappedAndPrinted) {
  struct TCase {
    const char* Name;
    std::string Args;
    std::vector<std::string> OnTape;
  };
  // The files are written while this table is built, so they all exist before the first run. The
  // sale's line is 1.5 x 120.00 = 180.00.
  const std::vector<TCase> cases = {
      {"a sale from a .json file",
       "fiscal " + Quote(File("receipt.json", kSale)),
       {"КАССОВЫЙ ЧЕК ПРИХОД", "Чай зелёный", "1.5 x 120.00", "=180.00", "НДС 22%", "Кассир Орлова"}},
      {"a sale given as text", "fiscal " + Quote(kSale), {"Чай зелёный", "=180.00"}},
      {"a non-fiscal document",
       "unfiscal " + Quote(File("slip.json", R"({"lines":[{"text":"Столик 7"},{"feed":1}]})")),
       {"Столик 7"}},
      {"an X report",
       "fiscal " + Quote(R"({"type":"x_report","operator":{"name":"Кассир Орлова"}})"),
       {"X-ОТЧЕТ", "Кассир Орлова"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The first two cases print the same sale; without clearing, the second would pass on what the
    // first left on the tape.
    Sim->ClearTape();
    const TRun run = Run(c.Args);
    EXPECT_EQ(run.Exit, 0) << run.Output;
    EXPECT_TRUE(Has(run.Output, "result: 0 Ok")) << run.Output;
    const std::string tape = Sim->TapeText();
    for (const auto& text : c.OnTape) EXPECT_TRUE(Has(tape, text)) << text << "\n" << tape;
  }
  // Programming is checked by the register's settings instead of its tape: the name of department
  // 3 is expected under the key {50, 3}.
  const TRun program = Run("program " +
                           Quote(File("program.json", R"({"departments":[{"number":3,"name":"Аптека"}]})")));
  EXPECT_EQ(program.Exit, 0) << program.Output;
  EXPECT_EQ(Sim->State().Settings.at({50, 3}), "Аптека");
}

TEST_F(HostJsonDocument, ADocumentThatDoesNotFitNeverReachesTheDriver) {
  struct TCase {
    std::string Args;
    int Exit;
    std::string Error;
  };
  // Exit code 120 stands for a document that is malformed, does not fit or is given to a command
  // that takes none; 122 is for a file that cannot be read, here one that was never written. The
  // quantity "1,5" fails on its comma.
  const std::vector<TCase> cases = {
      {"fiscal " + Quote(File("bad.json", R"({"type":"sale","operator":{"name":"a"},"taxation":"osn",
         "items":[{"name":"a","quantity":"1,5","price":"1","vat":"vat22"}],"payments":[{"kind":"cash","amount":"1"}]})")),
       120,
       R"(error: the JSON document does not fit: /items/0/quantity: "1,5" is not a decimal with at most three digits after the point)"},
      {"fiscal " + Quote(R"({"type":"x_report"})"), 120,
       "error: the JSON document does not fit: /operator: required, an object: the operator"},
      {"program " + Quote(File("broken.json", "{\"taxes\": [")), 120,
       "error: the JSON document " + Dir.Path() + "/broken.json is not well-formed JSON"},
      {"fiscal " + Quote(Dir.Path() + "/missing.json"), 122, "error: cannot read the document file"},
      {"display " + Quote(R"({"lines":[]})"), 120, "error: display takes no JSON document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    const TRun run = Run(c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << run.Output;
    EXPECT_TRUE(Has(run.Output, c.Error)) << run.Output;
  }
  // Checked once after the loop: nothing clears the tape between cases, so a print from any of
  // them would still be here. The request list also catches a print request that left no text.
  EXPECT_EQ(Sim->TapeText(), "");
  EXPECT_TRUE(Sim->Requests(sim::cmdPrintReq).empty());
}

}  // namespace
