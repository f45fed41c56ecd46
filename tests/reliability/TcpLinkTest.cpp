// A register behind a serial device server: the driver's PortPath is
// tcp://HOST:PORT and the simulator listens on loopback. The packet link and
// its recovery are the serial port's; a dropped connection is a port that
// vanished and is connected again by the next exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/pfSerial.h"
#include "reliability/RelSupport.h"

namespace {

using sim::TFault;

constexpr int32_t kNumber = 43;

// A register reached over TCP on any free port.
sim::TConfig OnTcp() {
  sim::TConfig config;
  config.TcpPort = 0;
  return config;
}

struct TTcpRig : rel::TRegisterRig {
  explicit TTcpRig(const TLinkTimeouts& timeouts = ShortLinkTimeouts())
      : TRegisterRig(kNumber, timeouts, false, OnTcp()) {}
};

std::pair<int32_t, std::string> LastError() { return rel::LastError(kNumber); }

TEST(TcpLink, SaleOverTcpPrintsAndTellsItsNumber) {
  TTcpRig rig;
  ASSERT_EQ(rig.InitCode, 0) << LastError().second;
  EXPECT_EQ(rig.Reg->DevicePath().rfind("tcp://127.0.0.1:", 0), 0u) << rig.Reg->DevicePath();
  XeloStatus st;
  const int sales = rel::Sales(rig.Reg->State());
  ASSERT_EQ(rig.Sale(4500, st, 3), 0) << LastError().second;
  const sim::TRegisterState after = rig.Reg->State();
  EXPECT_EQ(rel::Sales(after), sales + 1);
  EXPECT_EQ(after.SalesByPayment[0], 3 * 4500);
  EXPECT_EQ(+st.LastDocNum, after.Last.DocNumber);
}

// The connection dropped (the device server restarted, a cable pulled) at a
// step of the receipt, back after a while: the driver connects again and the
// host's result agrees with what the register stored, which is at most one
// receipt; nothing stays open and the next receipt prints.
struct TDropCase {
  const char* Name;
  TFault Fault;
  int PortReturnMs;
  bool MustPrint;  // the receipt must end printed (the drop came after the register stored it)
};

class TcpDrop : public ::testing::TestWithParam<TDropCase> {};

TEST_P(TcpDrop, HostAndRegisterAgree) {
  const TDropCase& c = GetParam();
  TLinkTimeouts timeouts = ShortLinkTimeouts();
  timeouts.PortReturnMs = c.PortReturnMs;
  TTcpRig rig(timeouts);
  ASSERT_EQ(rig.InitCode, 0);
  XeloStatus st;
  ASSERT_EQ(rig.Sale(111, st), 0);
  const sim::TRegisterState before = rig.Reg->State();
  rig.Reg->InjectFault(c.Fault);
  const int32_t code = rig.Sale(222, st, 2);
  const std::string message = LastError().second;
  const sim::TRegisterState after = rig.Reg->State();
  const int stored = rel::Sales(after) - rel::Sales(before);
  EXPECT_LE(stored, 1);
  EXPECT_EQ(code == 0, stored == 1) << "code " << code << " " << message;
  if (c.MustPrint) {
    EXPECT_EQ(code, 0) << message;
  }
  if (stored == 1) {
    EXPECT_EQ(after.SalesByPayment[0] - before.SalesByPayment[0], 444);
  }
  if (code == 0) {
    EXPECT_EQ(+st.LastDocNum, after.Last.DocNumber);
  }
  // The port is back: whatever the outcome, nothing may be left open.
  EXPECT_TRUE(after.Doc.Type == 0 || after.Doc.Stage == 8);
  rig.Reg->ClearFaults();
  EXPECT_EQ(rig.Sale(333, st), 0) << LastError().second;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TcpDrop,
    ::testing::Values(TDropCase{"BetweenItems", TFault::Vanish(1200, sim::cmdAddItem), 6000, false},
                      TDropCase{"AtThePayment", TFault::Vanish(1200, sim::cmdPayment), 6000, false},
                      TDropCase{"RightAfterTheClose", TFault::Vanish(1200, sim::cmdCloseDoc), 6000, true},
                      TDropCase{"PowerLossAfterTheClose",
                                [] {
                                  TFault f = TFault::PowerOff(1200, sim::cmdCloseDoc, true);
                                  f.HangUp = true;
                                  return f;
                                }(),
                                6000, true}),
    [](const ::testing::TestParamInfo<TDropCase>& test) { return std::string(test.param.Name); });

// The device server gone for good right after the close: the register may
// hold the receipt and cannot be asked, and the host is told exactly that.
TEST(TcpLink, ServerGoneAfterTheCloseSaysTheReceiptMayBeStored) {
  TLinkTimeouts timeouts = ShortLinkTimeouts();
  timeouts.PortReturnMs = 800;
  TTcpRig rig(timeouts);
  ASSERT_EQ(rig.InitCode, 0);
  rig.Reg->InjectFault(TFault::Vanish(600000, sim::cmdCloseDoc));
  XeloStatus st;
  EXPECT_NE(rig.Sale(222, st), 0);
  const std::string expected = TProto::kCloseOutcomeUnknown;
  const std::string message = LastError().second;
  EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
}

// Nobody listens at the address: the instance fails to start with the
// start-up message, quickly, and the log names the connection's error.
TEST(TcpLink, NobodyListeningFailsTheStart) {
  rel::TScratch scratch;
  rel::TShortLink link;
  // A port just freed: bound, read back and closed.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  const std::string path = "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  rel::TInstance instance{kNumber};
  const std::string params = rel::ParamsXml(path, scratch.Path("logs"), 5);
  EXPECT_EQ(XeloInitXML(kNumber, params.c_str(), nullptr, nullptr, nullptr), 200);
  EXPECT_NE(LastError().second.find("Неправильный номер СОМ-порта"), std::string::npos) << LastError().second;
}

TEST(TcpPath, AddressesAreSplitOrRefusedWithTheReason) {
  struct TCase {
    const char* Path;
    bool Ok;
    const char* Host;
    const char* Port;
  };
  const TCase cases[] = {
      {"tcp://127.0.0.1:4001", true, "127.0.0.1", "4001"},
      {"tcp://moxa-7.shop.lan:950", true, "moxa-7.shop.lan", "950"},
      {"tcp://[::1]:4001", true, "::1", "4001"},
      {"tcp://[fe80::1:4001", false, "", ""},
      {"tcp://::1:4001", false, "", ""},
      {"tcp://host", false, "", ""},
      {"tcp://:4001", false, "", ""},
      {"tcp://host:0", false, "", ""},
      {"tcp://host:65536", false, "", ""},
      {"tcp://host:40x1", false, "", ""},
      {"tcp://host:", false, "", ""},
      {"/dev/ttyACM0", false, "", ""},
  };
  for (const TCase& c : cases) {
    std::string host, port, error;
    EXPECT_EQ(pf::ParseTcpPath(c.Path, host, port, error), c.Ok) << c.Path << ": " << error;
    if (c.Ok) {
      EXPECT_EQ(host, c.Host) << c.Path;
      EXPECT_EQ(port, c.Port) << c.Path;
    } else {
      EXPECT_FALSE(error.empty()) << c.Path;
    }
  }
}

}  // namespace
