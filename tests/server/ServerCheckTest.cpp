// Every register's table is checked against the configuration schema the
// driver carries, at --check and at start: a misspelt parameter must not
// leave the driver talking to the first serial port, which may be a scale.
#include "ServerRig.h"
#include "srvConfig.h"

namespace srvtest {
namespace {

struct TRun {
  int Status = -1;
  std::string Out;
};

TRun RunServer(const std::string& args) {
  TRun r;
  FILE* p = popen((std::string(XELO_SERVER_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.Out.append(buf, n);
  r.Status = WEXITSTATUS(pclose(p));
  return r;
}

TEST(ServerConfigCheck, RegisterTablesAreCheckedAgainstTheDriversSchema) {
  TServerRig rig(0);
  const std::string head = "listen = \"127.0.0.1:0\"\ndatabase = \"" + rig.Path("t.db") + "\"\nlibrary = \"" +
                           XELO_LIBRARY_PATH + "\"\n";
  const std::string a = "[[register]]\nid = \"a\"\n";
  const std::string b = "[[register]]\nid = \"b\"\n";
  struct TCase {
    const char* Name;
    std::string Registers;
    std::vector<std::string> Expect;  // all of these in the message
  } cases[] = {
      {"a misspelt parameter", a + "PortPth = \"/dev/ttyUSB0\"\n", {"register \"a\"", "\"PortPth\"", "PortPath"}},
      {"a text for a number",
       a + "PortPath = \"/dev/ttyUSB0\"\nBaudRate = \"fast\"\n",
       {"register \"a\"", "BaudRate", "\"fast\"", "whole number"}},
      {"a number for a text",
       a + "PortPath = \"/dev/ttyUSB0\"\nConnectionPassword = 1234\n",
       {"register \"a\"", "ConnectionPassword", "1234"}},
      {"a value outside the enumeration",
       a + "PortPath = \"/dev/ttyUSB0\"\nLogLevel = 9\n",
       {"register \"a\"", "LogLevel 9", "3, 4, 5"}},
      {"a boolean", a + "PortPath = \"/dev/ttyUSB0\"\nBaudRate = true\n", {"register \"a\"", "BaudRate"}},
      {"a fractional number", a + "PortPath = \"/dev/ttyUSB0\"\nBaudRate = 9600.5\n", {"register \"a\"", "BaudRate"}},
      {"no port", a + "BaudRate = 57600\n", {"register \"a\"", "no port", "PortPath"}},
      {"an empty port", a + "PortPath = \"\"\n", {"register \"a\"", "no port"}},
      {"two registers on one port",
       a + "PortPath = \"/dev/ttyUSB0\"\n" + b + "PortPath = \"/dev/ttyUSB0\"\n",
       {"\"a\" and \"b\"", "/dev/ttyUSB0"}},
      {"one port by number and by path",
       a + "COMnum = 2\n" + b + "PortPath = \"/dev/ttyS1\"\n",
       {"\"a\" and \"b\"", "/dev/ttyS1"}},
      {"one device server twice",
       a + "PortPath = \"tcp://10.0.0.5:4001\"\n" + b + "PortPath = \"tcp://10.0.0.5:4001\"\n",
       {"\"a\" and \"b\"", "tcp://10.0.0.5:4001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = rig.Path("bad.toml");
    std::ofstream(path) << head << c.Registers;
    for (const char* mode : {" --check", ""}) {
      SCOPED_TRACE(*mode ? "check" : "start");
      const TRun r = RunServer("--config " + path + mode);
      EXPECT_NE(r.Status, 0) << r.Out;
      for (const auto& e : c.Expect) EXPECT_NE(r.Out.find(e), std::string::npos) << e << " in: " << r.Out;
      EXPECT_EQ(r.Out.find("usable"), std::string::npos) << r.Out;
      EXPECT_EQ(r.Out.find("listening"), std::string::npos) << r.Out;
    }
  }
  // What the schema allows passes, and so does the driver's LogsFolderPath.
  const std::string path = rig.Path("good.toml");
  std::ofstream(path) << head << a << "COMnum = 3\nBaudRate = 115200\nLogLevel = 5\nMsgLanguage = \"RUS\"\n"
                      << "LogsFolderPath = \"/tmp/x\"\nOFDunSendWrn = 0\nConnectionPassword = \"KMVD\"\n"
                      << b << "PortPath = \"tcp://10.0.0.5:4001\"\nSimTape = \"/tmp/tape\"\n";
  const TRun r = RunServer("--config " + path + " --check");
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_NE(r.Out.find("usable"), std::string::npos) << r.Out;
}

// A value the schema lets through but the driver cannot use: the register's
// start fails with 302, its last error names the parameter and the value,
// and nothing reaches the register.
TEST(ServerConfigCheck, ValuesTheDriverRefusesAreNamedInTheRegistersError) {
  TServerRig rig(3);
  rig.RegisterExtra = {"BaudRate = 0\n", "ConnectionPassword = \"abc\"\n", "OFDunSendErr = -1\n"};
  const char* expect[] = {"Parameter BaudRate value 0 is out of range [1...2147483647]",
                          "Invalid ConnectionPassword value 'abc', must be 4 ASCII characters",
                          "Parameter OFDunSendErr value -1 is out of range [0...2147483647]"};
  ASSERT_TRUE(rig.StartServer());
  json regs;
  for (int i = 0; i < 200; ++i) {
    regs = rig.Call("GET", "/api/v1/registers").Json()["registers"];
    if (regs.size() == 3 && regs[0]["last_error"].is_object() && regs[1]["last_error"].is_object() &&
        regs[2]["last_error"].is_object())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(regs.size(), 3u) << regs.dump();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(regs[i].dump());
    EXPECT_EQ(regs[i]["online"], false);
    ASSERT_TRUE(regs[i]["last_error"].is_object());
    EXPECT_EQ(regs[i]["last_error"]["code"], 302);
    EXPECT_EQ(regs[i]["last_error"]["message"], expect[i]);
    EXPECT_TRUE(rig.Sim(static_cast<int>(i)).Journal().empty()) << "a request reached the register";
  }
}

// The help, and the manual page made from it, describe every setting the
// configuration file may hold.
TEST(ServerConfigCheck, HelpAndManualPageDescribeEverySetting) {
  const TRun help = RunServer("--help");
  ASSERT_EQ(help.Status, 0) << help.Out;
  std::ifstream in(std::string(XELO_BINARY_DIR) + "/man/xelo-server.1");
  const std::string man((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& name : srv::SettingNames()) {
    SCOPED_TRACE(name);
    const std::string as = name == "register" ? "[[register]]" : name == "expires_in" ? "[expires_in]" : name + " = ";
    EXPECT_NE(help.Out.find(as), std::string::npos) << help.Out;
    if (!man.empty()) {
      EXPECT_NE(man.find(as), std::string::npos);
    }
  }
  if (!man.empty()) {
    EXPECT_NE(man.find(".SH SETTINGS"), std::string::npos);
    EXPECT_NE(man.find(".SH REGISTER TABLES"), std::string::npos);
  }
  for (const char* p : {"PortPath", "SimTape", "BaudRate"}) EXPECT_NE(help.Out.find(p), std::string::npos) << p;
}

// A stop asked the moment the start line is out (a service manager that
// stops what it just started) ends the server: it must not be lost before
// the listening loop has begun.
TEST(ServerStop, SigtermRightAfterTheStartLineEndsTheServer) {
  TServerRig rig(1);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(rig.StartServer());
    EXPECT_TRUE(rig.StopsWithin(10000)) << "start " << i << ": " << rig.ServerOutput();
  }
}

}  // namespace
}  // namespace srvtest
