#pragma once
// Pieces the reliability tests share: driver parameters for an instance on a
// simulator, a scratch folder per test, short link time-outs and a plain
// sale receipt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

#include "TestParams.h"
#include "Xelo.h"
#include "device/uLowLvl.h"
#include "device/uProto.h"
#include "export/XeloProtoFactory.h"
#include "fpCommon/status/ufpStatus.h"
#include "fpCommon/texts/ufpOFDdialogs.h"
#include "sim/Simulator.h"
#include "support/GTestFolders.h"
#include "support/ReceiptXml.h"

namespace rel {

// NeededFields bits of XeloGetStatus.
constexpr int32_t kLastDocNumMask = 0x800;
constexpr int32_t kLastReceiptNumMask = 0x1000;

// A folder of this test alone; removed when the test passed.
class TScratch : public support::TTestDir {
 public:
  TScratch() : TTestDir("xelo_rel", support::TKeep::OnFailure) {}
};

// Driver parameters naming the port device and the logs folder.
inline std::string ParamsXml(const std::string& portPath, const std::string& logsDir, int logLevel = 3,
                             const std::string& password = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DriverParameters ProtocolVersion=\"32\">\n"
         "  <Parameter Name=\"LogLevel\" IntegerValue=\"" +
         std::to_string(logLevel) + "\"/>\n" +
         (password.empty() ? std::string()
                           : "  <Parameter Name=\"ConnectionPassword\" StringValue=\"" + password + "\"/>\n") +
         "  <Parameter Name=\"LogsFolderPath\" StringValue=\"" + logsDir +
         "\"/>\n"
         "  <Parameter Name=\"PortPath\" StringValue=\"" +
         portPath +
         "\"/>\n"
         "</DriverParameters>\n";
}

// Link time-outs of every instance created while the object lives.
class TShortLink {
 public:
  explicit TShortLink(const TLinkTimeouts& t = ShortLinkTimeouts()) {
    XeloRegisterProtoClass();
    TProto::SetLinkTimeoutsOverride(t);
    SetOfdRetryPauseMs(10);
  }
  ~TShortLink() {
    TProto::SetLinkTimeoutsOverride(std::nullopt);
    SetOfdRetryPauseMs(1000);
  }
};

// Releases an instance however the test ends.
struct TInstance {
  int32_t Number;
  ~TInstance() { XeloDone(Number); }
};

// A register with its shift open, ready for receipts.
inline std::unique_ptr<sim::TSimulator> StartRegister(sim::TConfig config = {}) {
  config.Register.ShiftOpen = true;
  config.Register.ShiftOpenedAt = time(nullptr);
  auto s = std::make_unique<sim::TSimulator>(config);
  std::string error;
  EXPECT_TRUE(s->Start(&error)) << error;
  return s;
}

// An instance `number` started on a register of its own, in a scratch
// folder with short link time-outs; on a link to the register's port when
// `onLink`, so it can follow a port that comes back as a new one.
struct TRegisterRig {
  TScratch Scratch;
  TShortLink Link;
  std::unique_ptr<sim::TSimulator> Reg;
  TInstance Instance;
  int32_t InitCode = -1;

  TRegisterRig(int32_t number, const TLinkTimeouts& timeouts, bool onLink, sim::TConfig config)
      : Link(timeouts), Instance{number} {
    if (onLink) config.LinkPath = Scratch.Path("tty");
    Reg = StartRegister(config);
    const std::string params = ParamsXml(onLink ? config.LinkPath : Reg->DevicePath(), Scratch.Path("logs"), 5);
    InitCode = XeloInitXML(number, params.c_str(), nullptr, nullptr, nullptr);
  }
  // A plain cash sale (see SaleXml).
  int32_t Sale(int64_t kopecks, XeloStatus& st, int items = 1);
};

// The code and UTF-8 text of instance `number`'s last result.
inline std::pair<int32_t, std::string> LastError(int32_t number) {
  XeloLogicError e;
  std::memset(&e, 0, sizeof e);
  XeloGetLastLogicError(number, &e);
  return {e.Code, std::string(reinterpret_cast<const char*>(e.TextUtf8 + 1), e.TextUtf8[0])};
}

// A cash sale under the general taxation system; `kopecks` makes each
// receipt's total its own.
using support::SaleXml;

// A fiscal document of `type` by the cashier Petrova around `inner`.
inline std::string Doc(const std::string& type, const std::string& inner) {
  return support::PetrovaDocXml(type, inner, "", '"', false);
}

// `count` items at `firstPrice`, each 1.00 dearer than the one before.
inline std::string Items(int count, int64_t firstPrice) {
  std::string xml = "<Items>";
  for (int i = 0; i < count; ++i) xml += support::ItemXml(support::SaleItem(i, firstPrice + 100 * i), '"');
  return xml + "</Items>";
}

// A correction receipt in one command (FFD 1.05), 120.00 in cash.
inline const char* const kOneCommandCorrection =
    "<FiscalDocument DocType=\"CorrectionReceipt\"><Header><Operator Name=\"Кассир\"/></Header><FFD>"
    "<TLV Tag=\"1173\" Value=\"0\"/><TLV Tag=\"1054\" Value=\"1\"/><TLV Tag=\"1055\" Value=\"1\"/>"
    "<TLV Tag=\"1177\" Value=\"Ошибка кассира\"/><TLV Tag=\"1178\" Value=\"2026-12-01T00:00:00\"/>"
    "<TLV Tag=\"1179\" Value=\"A-15\"/><TLV Tag=\"1031\" Value=\"12000\"/></FFD></FiscalDocument>";

// An FFD 1.1+ correction receipt (opened by PrintCorrRec, then items,
// payments and a close): 120.00 in cash.
inline std::string CorrectionReceipt2Xml() {
  return Doc("CorrectionReceipt2",
             "<Receipt TaxType=\"0\">" + Items(1, 12000) +
                 "<Payments><Payment TypeIndex=\"0\" Name=\"Наличные\" Value=\"12000\"/></Payments>"
                 "</Receipt><FFD><TLV Tag=\"1054\" Value=\"1\"/><TLV Tag=\"1173\" Value=\"0\"/>"
                 "<STLV Tag=\"1174\"><TLV Tag=\"1178\" Value=\"2026-12-01T00:00:00\"/>"
                 "<TLV Tag=\"1179\" Value=\"A-15\"/></STLV></FFD>");
}

inline XeloStatus NewStatus() {
  XeloStatus s;
  std::memset(&s, 0, sizeof s);
  s.Size = kXeloStatusSize;
  return s;
}

inline int32_t TRegisterRig::Sale(int64_t kopecks, XeloStatus& st, int items) {
  st = NewStatus();
  return XeloFiscalDocument(Instance.Number, SaleXml(kopecks, items).c_str(), &st, nullptr);
}

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sale receipts the register has closed in the current shift.
inline int Sales(const sim::TRegisterState& s) { return s.ReceiptsByType[2]; }

}  // namespace rel
