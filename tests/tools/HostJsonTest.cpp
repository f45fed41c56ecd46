// "--json": every record the host prints is one JSON object on a line of
// standard output, parsed here as a script would: status records with every
// field by name, a sale's result and filled fields, dialogs with the answer
// given, the host's own errors; exit codes as without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Simulator.h"
#include "support/Files.h"
#include "tools/HostRun.h"

namespace {

using hostrun::Host;
using hostrun::kLib;
using hostrun::Quote;
using hostrun::TRun;

// Every line of standard output is a JSON object.
std::vector<nlohmann::json> Records(const std::string& output) {
  auto records = hostrun::JsonLines(output);
  for (const auto& j : records) EXPECT_TRUE(j.is_object()) << output;
  return records;
}

// The record of one command (the last one of that name).
nlohmann::json Find(const std::vector<nlohmann::json>& records, const std::string& type,
                    const std::string& command = "") {
  nlohmann::json found;
  for (const auto& r : records)
    if (r.value("type", "") == type && (command.empty() || r.value("command", "") == command)) found = r;
  return found;
}

class HostJsonTest : public ::testing::Test {
 protected:
  void StartSim(const sim::TConfig& config = {}) {
    Sim = std::make_unique<sim::TSimulator>(config);
    std::string error;
    ASSERT_TRUE(Sim->Start(&error)) << error;
  }
  // Standard output only: progress and the person's text stay out of it.
  TRun Json(const std::string& args) {
    return Host("--json --lib " + Quote(kLib) + " --port " + Quote(Sim->DevicePath()) + " --log-dir " +
                    Quote(Dir.Path() + "/logs") + " " + args,
                "", "2>/dev/null");
  }

  support::TTempDir Dir;
  std::unique_ptr<sim::TSimulator> Sim;
};

TEST_F(HostJsonTest, StatusRecordNamesEveryField) {
  sim::TConfig config;
  config.Register.ShiftOpen = true;
  config.Register.ShiftOpenedAt = std::time(nullptr);
  config.Register.Cash = 123456;
  StartSim(config);
  TRun run = Json("status");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  auto records = Records(run.Output);
  // The automatic start, then the status.
  EXPECT_EQ(Find(records, "result", "init").value("automatic", false), true) << run.Output;
  nlohmann::json status = Find(records, "result", "status");
  ASSERT_TRUE(status.is_object()) << run.Output;
  EXPECT_EQ(status["result"]["code"], 0);
  EXPECT_EQ(status["result"]["name"], "Ok");
  EXPECT_EQ(status["mask"], "0x7FF3E");
  const auto& fields = status["status"]["fields"];
  for (const char* name :
       {"NotReady", "Busy", "CannotPrintUnfisc", "QueueSize", "DrawerOpened", "PaperStatus", "ShiftState", "SerialNum",
        "LastShiftNum", "LastDocNum", "LastReceiptNum", "SaledValue", "CashRegValue", "EKLZnearEnd", "OFDunSentCount",
        "OFDoldestUnSent", "InternalDT", "ProgramDTmin", "EKLZdaysNearEnd"})
    EXPECT_TRUE(fields.contains(name)) << name << "\n" << status;
  EXPECT_EQ(fields["ShiftState"], 1);
  EXPECT_EQ(fields["SerialNum"], Sim->State().FactoryNumber);
  EXPECT_EQ(fields["CashRegValue"], 123456);
  EXPECT_EQ(fields["DrawerOpened"], false);
  // Fields the driver never asks this register for carry their defaults.
  const auto& defaulted = status["status"]["defaulted"];
  EXPECT_NE(std::find(defaulted.begin(), defaulted.end(), "PaperStatus"), defaulted.end()) << status;
  EXPECT_EQ(std::find(defaulted.begin(), defaulted.end(), "ShiftState"), defaulted.end()) << status;
}

TEST_F(HostJsonTest, SaleGivesItsResultAndTheFieldsTheDriverFilled) {
  StartSim();
  TRun run = Json("fiscal examples/demo/sale.xml status 0x2000");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  auto records = Records(run.Output);
  nlohmann::json sale = Find(records, "result", "fiscal");
  ASSERT_TRUE(sale.is_object()) << run.Output;
  EXPECT_EQ(sale["args"], nlohmann::json({"examples/demo/sale.xml"}));
  EXPECT_EQ(sale["result"]["code"], 0);
  EXPECT_EQ(sale["exit"], 0);
  EXPECT_TRUE(sale.contains("filledFields"));
  // What the register took for the sale, as the next status tells.
  EXPECT_EQ(Find(records, "result", "status")["status"]["fields"]["SaledValue"], 53800) << run.Output;

  // A refused document: the code in the record and as the exit code.
  Sim->SetPaper(sim::TPaper::Out);
  run = Json("fiscal examples/demo/sale.xml");
  EXPECT_EQ(run.Exit, 200) << run.Output;
  sale = Find(Records(run.Output), "result", "fiscal");
  EXPECT_EQ(sale["result"]["code"], 200);
  EXPECT_EQ(sale["result"]["name"], "LogicError");
  EXPECT_FALSE(sale["result"]["message"].get<std::string>().empty());
}

TEST_F(HostJsonTest, DialogIsARecordWithTheAnswerGiven) {
  StartSim();
  Sim->SetOfdQueue(3, Sim->Now() - 5 * 3600);
  TRun run = Json("--batch init started");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  nlohmann::json dialog = Find(Records(run.Output), "dialog");
  ASSERT_TRUE(dialog.is_object()) << run.Output;
  EXPECT_EQ(dialog["kind"], "Warning");
  EXPECT_EQ(dialog["showHere"], true);
  EXPECT_EQ(dialog["caption"], "Состояние связи с ОФД");
  EXPECT_NE(dialog["message"].get<std::string>().find("Есть чеки не отправленные в ОФД"), std::string::npos) << dialog;
  EXPECT_EQ(dialog["buttons"], nlohmann::json({"OK"}));
  EXPECT_EQ(dialog["answer"], 1);
  EXPECT_EQ(dialog["answerName"], "Ok");
  EXPECT_EQ(dialog["interactive"], false);
}

TEST_F(HostJsonTest, HostErrorsAreRecordsWithTheirExitCode) {
  StartSim();
  struct TCase {
    std::string Args;
    int Exit;
    std::string Type, Message;
  } cases[] = {
      {"fiscal examples/demo/missing.xml", 122, "result", "cannot read the document file examples/demo/missing.xml"},
      {"status 0xZZ", 120, "result", "0xZZ is not a number"},
      {"frobnicate", 120, "error", "unknown command \"frobnicate\""},
      {"--params examples status", 122, "error", "cannot read the parameters file examples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    TRun run = Json(c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << run.Output;
    auto records = Records(run.Output);
    ASSERT_FALSE(records.empty()) << run.Output;
    const auto& last = records.back();
    EXPECT_EQ(last["type"], c.Type) << last;
    EXPECT_EQ(last.value(c.Type == "error" ? "message" : "error", ""), c.Message) << last;
    EXPECT_EQ(last["exit"], c.Exit) << last;
  }
  TRun run = Host("--json --lib /nonexistent/libXeloViki.so status", "", "2>/dev/null");
  EXPECT_EQ(run.Exit, 121);
  EXPECT_EQ(Find(Records(run.Output), "error")["exit"], 121) << run.Output;
}

}  // namespace
