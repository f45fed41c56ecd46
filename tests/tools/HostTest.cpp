// The command-line host as a user runs it: the built xelo-host program loads
// the built driver library by path and talks to the simulator on a
// pseudo-terminal. Checks result codes, exit codes, the status table and
// the answers given to the driver's dialogs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/Simulator.h"
#include "support/Files.h"
#include "tools/HostRun.h"

namespace {

using hostrun::Has;
using hostrun::Host;
using hostrun::kHost;
using hostrun::kLib;
using hostrun::Quote;
using hostrun::RunShell;
using hostrun::TRun;

// The status table's line of one field (the last one printed), or empty.
std::string TableLine(const std::string& output, const std::string& field) {
  size_t at = output.rfind("\n  " + field + " ");
  if (at == std::string::npos) return {};
  return output.substr(at + 1, output.find('\n', at + 1) - at - 1);
}

class HostTest : public ::testing::Test {
 protected:
  void StartSim(const sim::TConfig& config = {}) {
    Sim = std::make_unique<sim::TSimulator>(config);
    std::string error;
    ASSERT_TRUE(Sim->Start(&error)) << error;
  }
  // Library, register and a private log folder; then the caller's options.
  std::string Base() const {
    return "--lib " + Quote(kLib) + " --port " + Quote(Sim->DevicePath()) + " --log-dir " +
           Quote(Dir.Path() + "/logs") + " ";
  }

  support::TTempDir Dir;
  std::unique_ptr<sim::TSimulator> Sim;
};

TEST_F(HostTest, DemoSessionRunsEveryDocumentOnOneInstance) {
  StartSim();
  TRun run = Host(Base() + "--batch --script examples/demo/session.txt");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_EQ(Sim->Requests(sim::cmdGetKKTinfo).empty(), false);
  // One start-up only: the register is identified once for the whole script.
  EXPECT_TRUE(Has(run.Output, "<XeloInitXMLReturn")) << run.Output;
  // The returned XML is laid out one element per line.
  EXPECT_TRUE(Has(run.Output, "\n  <Options>\n    <Option Name=\"Text\"/>\n")) << run.Output;
  EXPECT_EQ(run.Output.find("== init (automatic)"), std::string::npos) << run.Output;
  EXPECT_FALSE(Has(run.Output, "result: 2")) << run.Output;
  EXPECT_FALSE(Has(run.Output, "result: 3")) << run.Output;

  std::string tape = Sim->TapeText();
  EXPECT_TRUE(Has(tape, "Кофе молотый 250 г")) << tape;
  EXPECT_TRUE(Has(tape, "СДАЧА")) << tape;
  EXPECT_TRUE(Has(tape, "[QR: https://example.ru/review/1001]")) << tape;
  EXPECT_TRUE(Has(tape, "\u2588\u2588")) << "QR code drawn as blocks:\n" << tape;
  // The sale's change: 1000.00 paid for 538.00.
  EXPECT_TRUE(Has(tape, "=462.00")) << tape;
  EXPECT_EQ(Sim->State().Cash, 53800) << tape;
}

// The menu example as the help runs it: this driver's menu has no
// operations, so the answer carries the id alone and the register hears
// nothing but what any start-up and release send.
TEST_F(HostTest, TheMenuExampleIsAnsweredWithItsIdAloneAndNothingSent) {
  StartSim();
  const auto commands = [&] {
    std::vector<int> out;
    for (const auto& e : Sim->Journal()) out.push_back(e.Command);
    Sim->ClearJournal();
    return out;
  };
  TRun plain = Host(Base() + "init-plain");
  ASSERT_EQ(plain.Exit, 0) << plain.Output;
  const std::vector<int> startUp = commands();
  TRun run = Host(Base() + "init-plain menu examples/menu.xml");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output,
                  "answer:\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<MENUOPERATIONRESULT operationId=\"1\"/>\nresult: 0 Ok"))
      << run.Output;
  EXPECT_EQ(commands(), startUp);
}

TEST_F(HostTest, StatusTableNamesTheFieldsAndTheRegistersValues) {
  sim::TConfig config;
  config.Register.ShiftOpen = true;
  config.Register.ShiftOpenedAt = std::time(nullptr);
  StartSim(config);
  TRun run = Host(Base() + "status");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  for (const char* field :
       {"NotReady", "Busy", "CannotPrintUnfisc", "PaperStatus", "ShiftState", "SerialNum", "LastShiftNum", "LastDocNum",
        "SaledValue", "CashRegValue", "OFDunSentCount", "InternalDT", "EKLZdaysNearEnd"})
    EXPECT_TRUE(Has(run.Output, std::string("  ") + field + " ")) << field << "\n" << run.Output;
  EXPECT_TRUE(Has(TableLine(run.Output, "ShiftState"), "1 (Opened)")) << run.Output;
  EXPECT_FALSE(Has(TableLine(run.Output, "ShiftState"), "set default value")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "\"" + Sim->State().FactoryNumber + "\"")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "result: 0 Ok")) << run.Output;
  // A mask narrows the table to its fields.
  run = Host(Base() + "status 0x100");
  EXPECT_TRUE(Has(run.Output, "ShiftState")) << run.Output;
  EXPECT_FALSE(Has(run.Output, "SerialNum")) << run.Output;
}

TEST_F(HostTest, FieldsTheRegisterDidNotGiveAreMarkedAsDefaults) {
  StartSim();
  // The register refuses the status-flags query, so the shift state stays
  // unfilled and the driver falls back to its default.
  sim::TFault refuse = sim::TFault::Refuse(sim::cmdGetStatusFlags, 0x01, 1);
  refuse.Times = 1000;
  Sim->InjectFault(refuse);
  TRun run = Host(Base() + "--keep-going status 0x100");
  EXPECT_NE(run.Exit, 0) << run.Output;
  EXPECT_TRUE(Has(TableLine(run.Output, "ShiftState"), "set default value")) << run.Output;
}

TEST_F(HostTest, ExitCodesFollowTheResultCode) {
  StartSim();
  std::string badDoc = Dir.Path() + "/bad.xml";
  support::WriteFile(badDoc, "<FiscalDocument DocType=\"Receipt\"><Receipt>");
  struct TCase {
    std::string Args;
    int Exit;
    std::string Shows;
  } cases[] = {
      {"fiscal " + Quote(badDoc), 33, "result: 303 AssertInvalidXMLParams"},
      {"fiscal examples/demo/missing.xml", 122, "cannot read the document file"},
      // A folder opens but holds no document.
      {"fiscal examples", 122, "cannot read the document file"},
      {"--script examples", 122, "cannot read the script"},
      {"--params examples status", 122, "cannot read the parameters file"},
      {"frobnicate", 120, "unknown command"},
      {"status 0xZZ", 120, "is not a number"},
      {"drawer 1", 0, "result: 0 Ok"},
  };
  for (const auto& c : cases) {
    TRun run = Host(Base() + c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << c.Args << "\n" << run.Output;
    EXPECT_TRUE(Has(run.Output, c.Shows)) << c.Args << "\n" << run.Output;
  }
  // The register refuses the document: its error is the exit code.
  Sim->SetPaper(sim::TPaper::Out);
  TRun run = Host(Base() + "fiscal examples/demo/sale.xml last-error");
  EXPECT_EQ(run.Exit, 200) << run.Output;
  EXPECT_TRUE(Has(run.Output, "result: 200 LogicError")) << run.Output;
}

TEST(HostProgram, LibraryAndPortFailures) {
  TRun run = Host("--lib /nonexistent/libXeloViki.so status");
  EXPECT_EQ(run.Exit, 121) << run.Output;
  EXPECT_TRUE(Has(run.Output, "cannot load the driver")) << run.Output;
  // No register behind the port: the start fails and the session stops there.
  support::TTempDir dir;
  run = Host("--lib " + Quote(kLib) + " --port /nonexistent/ttyREG --log-dir " + Quote(dir.Path()) + " status options");
  EXPECT_EQ(run.Exit, 200) << run.Output;
  EXPECT_TRUE(Has(run.Output, "result: 200 LogicError - Неправильный номер СОМ-порта или устройство не найдено"))
      << run.Output;
  EXPECT_FALSE(Has(run.Output, "== status")) << run.Output;
}

TEST_F(HostTest, OptionsShowTheMaskAndTheirNames) {
  StartSim();
  TRun run = Host(Base() + "options max-protocol");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "options: 0x")) << run.Output;
  EXPECT_TRUE(Has(run.Output, " 0 Text")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "XReport")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "highest host protocol version: 67")) << run.Output;
}

TEST_F(HostTest, DialogsAreAnsweredWithoutATerminal) {
  // Documents older than the warning limit: the driver warns once at Started.
  sim::TConfig config;
  StartSim(config);
  Sim->SetOfdQueue(3, Sim->Now() - 5 * 3600);
  TRun run = Host(Base() + "--batch init started");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "+-- dialog from instance 1: Warning")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "[1] OK")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "answered Ok (1), not interactive")) << run.Output;
}

TEST_F(HostTest, TypedAnswerIsPassedBackToTheDriver) {
  StartSim();
  Sim->SetOfdQueue(3, Sim->Now() - 5 * 3600);
  // An answer the dialog does not offer is retried; then a number by position.
  TRun run = Host(Base() + "--interactive init started", "Maybe\n1\n");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "not one of the buttons")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "answered Ok (1)")) << run.Output;
}

TEST(HostProgram, EchoPrintsAScriptLineWithoutItsQuotes) {
  support::TTempDir dir;
  const std::string script = dir.Path() + "/s.txt";
  support::WriteFile(script, "echo \"Sale  with  change\"\necho plain words\n");
  TRun run = Host("--script " + Quote(script));
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "Sale  with  change\n")) << run.Output;
  EXPECT_FALSE(Has(run.Output, "\"Sale")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "plain words")) << run.Output;
}

TEST_F(HostTest, PortOptionAddsToAGivenParametersFile) {
  StartSim();
  for (const char* params : {"examples/config/DriverParameters.xml", "examples/config/xmlConfig-pty.xml"}) {
    TRun run = Host(Base() + "--params " + params + " --baud 57600 status 0x100");
    EXPECT_EQ(run.Exit, 0) << params << "\n" << run.Output;
  }
}

}  // namespace

// An installed host (its library found on the loader's path, none beside it)
// told no logs folder keeps the log where its user finds it, not in the
// system's library folder, and names the file.
TEST(HostProgram, InstalledHostKeepsTheLogInTheUsersFolder) {
  support::TTempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.File("lib"));
  fs::create_directories(dir.File("bin"));
  fs::create_directories(dir.File("home"));
  fs::create_directories(dir.File("here"));
  fs::copy_file(kLib, dir.File("lib/libXeloViki.so"));
  fs::copy_file(kHost, dir.File("bin/xelo-host"));
  const std::string daily = "libXeloViki_1_";
  struct TCase {
    const char* Name;
    std::string Env;
    std::string Options;
    std::string Folder;  // where the log is, and the host says so
  } cases[] = {
      {"state folder", "XDG_STATE_HOME=" + Quote(dir.File("state")), "", dir.File("state/xelo-host")},
      {"home", "HOME=" + Quote(dir.File("home")), "", dir.File("home/.local/state/xelo-host")},
      {"no home", "", "", dir.File("here")},
      {"a folder given wins", "HOME=" + Quote(dir.File("home")), " --log-dir " + Quote(dir.File("given")),
       dir.File("given")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = RunShell("cd " + Quote(dir.File("here")) + " && env -u HOME -u XDG_STATE_HOME " + c.Env +
                              " LD_LIBRARY_PATH=" + Quote(dir.File("lib")) + " " + Quote(dir.File("bin/xelo-host")) +
                              " --port /nonexistent/ttyREG" + c.Options + " init </dev/null 2>&1");
    EXPECT_TRUE(Has(run.Output, "log: " + c.Folder + "/" + daily)) << run.Output;
    bool written = false;
    for (const auto& e : fs::directory_iterator(c.Folder))
      written = written || e.path().filename().string().rfind(daily, 0) == 0;
    EXPECT_TRUE(written) << c.Folder;
    for (const auto& e : fs::directory_iterator(dir.File("lib")))
      EXPECT_EQ(e.path().filename(), "libXeloViki.so") << "a log beside the installed library";
  }
}

// After the start the host says where the driver's log went: into the logs
// folder, beside the library when that folder cannot be made, or nowhere
// when the library's folder is not writable (as for a user without rights
// there), which the driver itself reports once.
TEST(HostProgram, ShowsWhereTheLogWent) {
  support::TTempDir dir;
  namespace fs = std::filesystem;
  // Host and library of their own, so that a log beside the library lands
  // in the scratch folder; everyone may read and run them.
  fs::create_directories(dir.File("lib"));
  const std::string lib = dir.File("lib/libXeloViki.so");
  const std::string host = dir.File("xelo-host");
  fs::copy_file(kLib, lib);
  fs::copy_file(kHost, host);
  for (const std::string& p : {dir.Path(), dir.File("lib")})
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  support::WriteFile(dir.File("blocker"), "a file where a folder is asked for");
  const std::string daily = "libXeloViki_1_";

  struct TCase {
    const char* Name;
    std::string Prefix;  // runs the host as another user
    std::string LogDir;
    std::string Shows;
  } cases[] = {
      {"logs folder", "", dir.File("logs"), "log: " + dir.File("logs/" + daily)},
      // The folder goes into the parameters as XML and is read back from them.
      {"logs folder with XML's own characters", "", dir.File("it's <a> & \"b\""),
       "log: " + dir.File("it's <a> & \"b\"/" + daily)},
      {"logs folder cannot be made", "", dir.File("blocker/logs"), "log: " + dir.File("lib/" + daily)},
      {"library folder not writable", "setpriv --reuid=65534 --regid=65534 --clear-groups ", "",
       "log: none written, the folder " + dir.File("lib") + "/ is not writable"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.Prefix.empty() && (::geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") != 0)) continue;
    // Only the library folder may hold logs of an earlier case.
    for (const auto& e : fs::directory_iterator(dir.File("lib")))
      if (e.path().filename() != "libXeloViki.so") fs::remove_all(e.path());
    const std::string logDir = c.LogDir.empty() ? std::string() : " --log-dir " + Quote(c.LogDir);
    const TRun run = RunShell("cd /tmp && " + c.Prefix + Quote(host) + " --lib " + Quote(lib) +
                              " --port /nonexistent/ttyREG" + logDir + " init </dev/null 2>&1");
    EXPECT_TRUE(Has(run.Output, c.Shows)) << run.Output;
    if (c.LogDir == dir.File("blocker/logs")) {
      EXPECT_TRUE(Has(run.Output, "could not be made; the log goes beside the library")) << run.Output;
    }
    if (!c.Prefix.empty()) {
      // The driver says once that its log cannot be written, and where.
      const std::string error = "Error: cannot create file \"" + dir.File("lib/" + daily);
      const size_t first = run.Output.find(error);
      EXPECT_NE(first, std::string::npos) << run.Output;
      EXPECT_EQ(run.Output.find(error, first + 1), std::string::npos) << run.Output;
    }
  }
}
