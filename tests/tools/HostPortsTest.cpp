// Finding the register with "xelo-host ports": the listing of a device
// folder built from links to pseudo-terminals (as /dev/serial/by-id is made
// of links to the devices), and the probe that finds a simulator at the one
// line speed it listens at, gives up on a silent terminal and sends nothing
// to what is not a terminal.
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Simulator.h"
#include "support/Files.h"
#include "tools/HostRun.h"

namespace {

using hostrun::Has;
using hostrun::Host;
using hostrun::kLib;
using hostrun::Quote;
using hostrun::TRun;
namespace fs = std::filesystem;

// A pseudo-terminal with nothing behind it: what a port without a register
// (or with a switched-off one) looks like.
struct TSilentPty {
  int Master = -1, Slave = -1;
  std::string Path;
  TSilentPty() {
    char name[128];
    if (openpty(&Master, &Slave, name, nullptr, nullptr) == 0) Path = name;
  }
  ~TSilentPty() {
    if (Master >= 0) close(Master);
    if (Slave >= 0) close(Slave);
  }
};

// Every line of standard output is a JSON object.
std::vector<nlohmann::json> JsonLines(const std::string& output) {
  auto lines = hostrun::JsonLines(output);
  for (const auto& j : lines) EXPECT_TRUE(j.is_object()) << output;
  return lines;
}

std::string Real(const std::string& path) { return fs::canonical(path).string(); }

class HostPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::TConfig config;
    config.ListenBaud = 38400;
    Sim = std::make_unique<sim::TSimulator>(config);
    std::string error;
    ASSERT_TRUE(Sim->Start(&error)) << error;
    ASSERT_FALSE(Silent.Path.empty());
    // <root>/serial/by-id/usb-...-if00 -> ../../ttyACM0 -> the simulator's
    // terminal; ttyUSB0 -> the silent one; ttyS0 is a plain file.
    fs::create_directories(Root.File("serial/by-id"));
    fs::create_symlink("../../ttyACM0", Root.File("serial/by-id/usb-Viki_Print_57-if00"));
    fs::create_symlink(Sim->DevicePath(), Root.File("ttyACM0"));
    fs::create_symlink(Silent.Path, Root.File("ttyUSB0"));
    support::WriteFile(Root.File("ttyS0"), "");
    support::WriteFile(Root.File("console"), "");
  }

  TRun Ports(const std::string& args) {
    return Host("--lib " + Quote(kLib) + " --dev-root " + Quote(Root.Path()) + " --json ports " + args, "",
                "2>/dev/null");
  }

  support::TTempDir Root;
  TSilentPty Silent;
  std::unique_ptr<sim::TSimulator> Sim;
};

TEST_F(HostPortsTest, ListsTheByIdLinksAndTheDevicesThatExist) {
  TRun run = Ports("");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  std::map<std::string, nlohmann::json> byPath;
  for (const auto& j : JsonLines(run.Output)) {
    EXPECT_EQ(j.value("type", ""), "port") << j;
    byPath[j.value("path", "")] = j;
  }
  struct TCase {
    std::string Path, Kind, Target;
    bool Device;
  } cases[] = {
      {Root.File("serial/by-id/usb-Viki_Print_57-if00"), "by-id", Real(Sim->DevicePath()), true},
      {Root.File("ttyACM0"), "ttyACM", Real(Sim->DevicePath()), true},
      {Root.File("ttyUSB0"), "ttyUSB", Real(Silent.Path), true},
      {Root.File("ttyS0"), "ttyS", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    ASSERT_TRUE(byPath.count(c.Path)) << run.Output;
    const auto& j = byPath[c.Path];
    EXPECT_EQ(j["kind"], c.Kind);
    EXPECT_EQ(j["target"], c.Target);
    EXPECT_EQ(j["mode"].get<std::string>()[0], c.Device ? 'c' : '-');
    if (c.Device) {
      EXPECT_EQ(j["mayOpen"], ::access(c.Path.c_str(), R_OK | W_OK) == 0);
      EXPECT_FALSE(j["owner"].get<std::string>().empty());
      EXPECT_FALSE(j["group"].get<std::string>().empty());
    } else {
      EXPECT_EQ(j["note"], "not a device");
    }
  }
  // Only the names a register can be on.
  EXPECT_EQ(byPath.size(), std::size(cases)) << run.Output;

  // The same for a person: the link and where it leads.
  run = Host("--dev-root " + Quote(Root.Path()) + " ports");
  EXPECT_TRUE(Has(run.Output, Root.File("serial/by-id/usb-Viki_Print_57-if00") + " -> " + Real(Sim->DevicePath())))
      << run.Output;
}

// A device this user may not open says why (the usual case: not in the
// group that owns serial ports).
TEST_F(HostPortsTest, SaysWhoMayOpenADevice) {
  if (::geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs root";
  struct group* dialout = ::getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no group dialout";
  ASSERT_EQ(::chown(Silent.Path.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(Silent.Path.c_str(), 0660), 0);
  fs::permissions(Root.Path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  TRun run = hostrun::RunShell("setpriv --reuid=65534 --regid=65534 --clear-groups " + Quote(hostrun::kHost) +
                               " --dev-root " + Quote(Root.Path()) + " ports 2>&1");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "crw-rw---- root:dialout, you may not open it: you are not in the group dialout"))
      << run.Output;
}

TEST_F(HostPortsTest, ProbeFindsTheRegisterAtItsSpeedAndSendsNothingToWhatIsNoTerminal) {
  const std::string plain = Root.File("notes.txt");
  support::WriteFile(plain, "");
  TRun run = Ports("--probe --probe-timeout 1000 " + Quote(plain) + " /dev/null");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  std::map<std::string, nlohmann::json> byPort;
  for (const auto& j : JsonLines(run.Output))
    if (j.value("type", "") == "probe") byPort[j.value("port", "")] = j;
  // The by-id link and ttyACM0 are one device: asked once, by its by-id name.
  EXPECT_EQ(byPort.size(), 4u) << run.Output;

  const auto& reg = byPort[Root.File("serial/by-id/usb-Viki_Print_57-if00")];
  EXPECT_EQ(reg["found"], true) << run.Output;
  EXPECT_EQ(reg["speed"], 38400) << run.Output;
  EXPECT_EQ(reg["serial"], Sim->State().FactoryNumber);
  EXPECT_EQ(reg["fn"], Sim->State().FnNumber);
  EXPECT_EQ(reg["model"], "Viki Print 57 plus");
  // Fastest first: the two faster speeds were tried and heard nothing.
  EXPECT_EQ(reg["tried"], nlohmann::json({"115200: no answer within 1.0 s", "57600: no answer within 1.0 s",
                                          "38400: a register answered"}));

  const auto& silent = byPort[Root.File("ttyUSB0")];
  EXPECT_EQ(silent["found"], false);
  EXPECT_EQ(silent["skipped"], false);
  ASSERT_EQ(silent["tried"].size(), 7u) << silent;
  EXPECT_EQ(silent["tried"][6], "2400: no answer within 1.0 s");

  struct TCase {
    std::string Port, Why;
  } skipped[] = {{plain, "a regular file, not a serial device"},
                 {"/dev/null", "a character device that is not a terminal"}};
  for (const auto& c : skipped) {
    EXPECT_EQ(byPort[c.Port]["skipped"], true) << c.Port;
    EXPECT_EQ(byPort[c.Port]["why"], c.Why) << c.Port;
  }
  EXPECT_EQ(support::ReadFile(plain), "");
  // At the wrong speeds the register heard only noise: every request it
  // took came at its own speed, and it was identified.
  EXPECT_FALSE(Sim->Requests(sim::cmdGetKKTinfo).empty());
}

TEST_F(HostPortsTest, ProbeWithoutARegisterExitsWith123) {
  TRun run = Ports("--probe --probe-timeout 500 --speeds 57600 " + Quote(Silent.Path));
  EXPECT_EQ(run.Exit, 123) << run.Output;
  // The register listens at another speed; the named port is ttyUSB0 of the
  // folder and is asked once.
  int probes = 0;
  for (const auto& j : JsonLines(run.Output)) probes += j.value("type", "") == "probe" && j["found"] == false;
  EXPECT_EQ(probes, 2) << run.Output;
}

}  // namespace
