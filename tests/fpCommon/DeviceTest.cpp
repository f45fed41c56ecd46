#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/uClock.h"
#include "common/uCommon.h"
#include "common/uCrashDump.h"
#include "common/uLog.h"
#include "common/uXml.h"
#include "fpCommon/deviceobject/ufpBaseProto_.h"
#include "fpCommon/deviceobject/ufpDevice_.h"
#include "fpCommon/parameters/ufpOptions.h"
#include "fpCommon/parameters/ufpParameters.h"
#include "fpCommon/result/uHistory.h"
#include "fpCommon/status/ufpStatus.h"
#include "support/Files.h"

namespace {

// Class answers of the register family; instance operations stay neutral.
class TFamilyProto : public TBaseProto {
 public:
  using TBaseProto::TBaseProto;
  static int32_t MinProtocolVersion() { return 32; }
  void GetDriverOptions(TDriverOptions& options) override {
    options.reset();
    // Reported by name as Text, CashRegValue and UseLineRounding, and as the mask
    // 0x0020000008000001.
    options.set(0).set(27).set(53);
  }
};

class THostProto : public TBaseProto {
 public:
  using TBaseProto::TBaseProto;
  // Chosen so that comparing as text would go wrong: "7.1.2" sorts after "7.1.10" as a string but
  // is the older version.
  static std::string MinHostVersion() { return "7.1.10"; }
};

class THistoryProto : public TBaseProto {
 public:
  using TBaseProto::TBaseProto;
  // A capacity above zero makes the device keep an error history; the family class above declares
  // none and gets none.
  static int32_t ErrorHistoryCapacity() { return 5; }
};

// Fails by filling the result, not by throwing. The object therefore exists after the failed
// start, and a later Started call can reach it.
class TPortFailProto : public TBaseProto {
 public:
  TPortFailProto(TParameters& p, TXeloresult& r, TLog& l, TCallBacks& c) : TBaseProto(p, r, l, c) {
    r.SetResult(xrPortOpenError, "Port /dev/null cannot be opened", "Connect");
  }
  bool Started(TXeloresult& result) override {
    result.SetResult(xrPortOpenError, "still closed");
    return false;
  }
};

// Leaves no protocol object behind, since its constructor does not finish. Later calls on the
// device have nothing to run on.
class TThrowingProto : public TBaseProto {
 public:
  TThrowingProto(TParameters& p, TXeloresult& r, TLog& l, TCallBacks& c) : TBaseProto(p, r, l, c) {
    throw std::runtime_error("no port");
  }
};

// Steps that fail without saying why, a fault of the driver.
class THardwareFailProto : public TBaseProto {
 public:
  using TBaseProto::TBaseProto;
  // Returns false and leaves the result untouched, so the device has to supply a code for the
  // failed start itself.
  bool FillHardware(THardware_tag&, TXeloresult&) override { return false; }
};

class TSilentDrawerProto : public TBaseProto {
 public:
  using TBaseProto::TBaseProto;
  // The same silent failure in an operation, after a start that worked.
  bool OpenDrawer(int32_t, TXeloresult&) override { return false; }
};

// The time the device sees in OperationFrame. The test sets it and installs it as the clock, and
// OpenDrawer below moves it on.
TClockPoint gNow;

class TBusyProto : public TBaseProto {
 public:
  using TBaseProto::TBaseProto;
  bool Started(TXeloresult&) override { throw std::runtime_error("boom"); }
  bool OpenDrawer(int32_t drawer, TXeloresult& result) override {
    // The drawer number serves as a duration: drawer 45 makes the call last 45 ms, which the exit
    // line must then show.
    gNow += std::chrono::milliseconds(drawer);
    return result.Fail(xrLogicPrinterNotReady, "drawer jammed");
  }
  bool MenuOperation(TMenuOperation& op, TMenuOperationResult& answer, TXeloresult& result) override {
    // Sends the parameter back, so the test can see that the request was parsed and that the
    // protocol's answer reached the host.
    answer.Root().SetAttr("parameter", op.Parameter);
    result.SetResult(xrOk);
    return true;
  }
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDumpFilePath(dir.File("driver.stk")); }
  void TearDown() override {
    // The clock override and the dump path outlive the fixture, so both are reset here; a frozen
    // clock would otherwise reach the tests that follow.
    SetClockOverride({});
    SetDumpFilePath("");
  }

  std::string Form1(const std::string& root, const std::string& params) const {
    return "<DriverParameters " + root + "><Parameter Name=\"LogsFolderPath\" StringValue=\"" + dir.Path() + "\"/>" +
           params + "</DriverParameters>";
  }
  std::string Form2(const std::string& root, const std::string& params) const {
    return "<xmlConfig " + root + "><Parameters><LogsFolderPath>" + dir.Path() + "</LogsFolderPath>" + params +
           "</Parameters></xmlConfig>";
  }
  std::unique_ptr<TXelodevice> Start(const std::string& xml, const TProtoClass& cls, char* xmlReturn = nullptr) {
    auto dev = std::make_unique<TXelodevice>(3, xml, nullptr, nullptr, xmlReturn, cls);
    if (dev->Log()) logFile = dev->Log()->FileName();
    return dev;
  }
  // Destroys the device and returns its log.
  std::string Done(std::unique_ptr<TXelodevice>& dev) {
    dev.reset();
    return support::ReadFile(logFile);
  }
  // The first line holding `part`, or "".
  static std::string LineWith(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) return std::string();
    const size_t newline = text.rfind('\n', at);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    const size_t end = text.find('\n', at);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  static std::string LastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t.substr(t.rfind('\n') + 1);
  }

  support::TTempDir dir;
  std::string logFile;
  const TProtoClass family = ProtoClassOf<TFamilyProto>("TFamilyProto");
};

// The file name the driver uses for itself in its version messages. In this test it is the module
// the code is linked into, so it is asked for and not written out.
std::string Library() { return std::filesystem::path(ModuleFileName()).filename().string(); }

TEST(LogRotateSize, ConvertsToBytes) {
  // The unit depends on the size of the number. 100 and 1024 count as megabytes (100 * 1048576 =
  // 104857600), 2000 and 1048576 as kilobytes (2000 * 1024 = 2048000), and 5000000 is already in
  // bytes. The values 1024 and 1048576 still belong to the larger unit.
  EXPECT_EQ(LogRotateSizeBytes(100), 104857600);
  EXPECT_EQ(LogRotateSizeBytes(1024), 1073741824);
  EXPECT_EQ(LogRotateSizeBytes(2000), 2048000);
  EXPECT_EQ(LogRotateSizeBytes(1048576), 1073741824);
  EXPECT_EQ(LogRotateSizeBytes(5000000), 5000000);
  // A number this low is scaled as well, and the product does not fit in 64 bits; it has to throw
  // instead of wrapping.
  EXPECT_THROW(LogRotateSizeBytes(INT64_MIN / 2), std::overflow_error);
}

TEST(Elapsed, DropsLeadingZerosAndSeparators) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {{45, "45"}, {1500, "1.500"},          {2500, "2.500"}, {123000, "2:03.000"}, {0, "0"},
               {-5, "0"},  {3600000, "1:00:00.000"}, {10, "10"},      {1005, "1.005"}};
  for (const auto& c : cases) EXPECT_EQ(FormatElapsed(c.ms), c.text) << c.ms;
}

TEST_F(DeviceTest, BothFormsStart) {
  for (const std::string& xml : {Form1("ProtocolVersion=\"32\"", "<Parameter Name=\"COMnum\" IntegerValue=\"4\"/>"),
                                 Form2("ProtocolVersion=\"32\"", "<COMnum>4</COMnum>")}) {
    auto dev = Start(xml, family);
    EXPECT_EQ(dev->Result().Code, 0) << dev->Result().FullText();
    ASSERT_TRUE(dev->DriverParams());
    // The same XML feeds two lists: the port is a driver parameter, the log folder below a common
    // one.
    EXPECT_EQ(dev->DriverParams()->Item(dpCOMnum).IntValue, 4);
    EXPECT_EQ(dev->CommonParams()->Item(cpLogsFolderPath).StringValue, dir.Path());
    EXPECT_TRUE(dev->Proto());
    EXPECT_EQ(dev->Number(), 3);
  }
}

TEST_F(DeviceTest, ParameterErrorsGive302) {
  const struct {
    std::string xml;
    std::string fullText;
  } cases[] = {
      {Form1("ProtocolVersion=\"32\"", "<Parameter Name=\"COMnum\" IntegerValue=\"COM1\"/>"),
       "AssertInvalidXMLInitializationParams - Parameter COMnum value COM1 is not integer value in Parameters "
       "create()"},
      {Form2("ProtocolVersion=\"32\"", "<LogRotateCount>many</LogRotateCount>"),
       "AssertInvalidXMLInitializationParams - Parameter LogRotateCount value many is not integer value in "
       "CommonParams create()"},
  };
  for (const auto& c : cases) {
    auto dev = Start(c.xml, family);
    EXPECT_EQ(dev->Result().Code, 302);
    EXPECT_EQ(dev->Result().FullText(), c.fullText);
    EXPECT_FALSE(dev->Proto());
  }
}

TEST_F(DeviceTest, MalformedXmlGives302WithParserMessage) {
  std::vector<char> ret(64, 'x');
  // Built without Start, since this XML has no log folder and the log ends up outside the test
  // folder.
  auto dev = std::make_unique<TXelodevice>(3, "<DriverParameters", nullptr, nullptr, ret.data(), family);
  EXPECT_EQ(dev->Result().Code, 302);
  EXPECT_EQ(dev->Result().Context, "CommonParams create");
  EXPECT_FALSE(dev->Result().Message.empty());
  EXPECT_EQ(ret[0], '\0');  // nothing for the host
  // The instance still has the fallback log.
  ASSERT_TRUE(dev->Log());
  // Copied before the device goes, so that the file can be removed afterwards.
  const std::string fallback = dev->Log()->FileName();
  dev.reset();
  std::filesystem::remove(fallback);
}

TEST_F(DeviceTest, ProtocolVersionCheck) {
  const std::string message = "The driver " + Library() +
                              " requires at least 32 Protocol Version (undate Morvane or other)";
  const struct {
    const char* root;
    int code;
  } cases[] = {{"ProtocolVersion=\"31\"", 8},
               {"", 8},
               {"ProtocolVersion=\"abc\"", 8},
               {"ProtocolVersion=\"32\"", 0},
               {"ProtocolVersion=\"$21\"", 0}};
  for (const auto& c : cases) {
    auto dev = Start(Form1(c.root, ""), family);
    EXPECT_EQ(dev->Result().Code, c.code) << c.root;
    if (c.code) {
      EXPECT_EQ(dev->Result().Message, message);
      EXPECT_EQ(dev->Result().Context, "TXelodevice.Create");
    }
  }
  // The neutral protocol asks for no minimum.
  auto neutral = Start(Form1("", ""), ProtoClassOf<TBaseProto>("TBaseProto"));
  EXPECT_EQ(neutral->Result().Code, 0);
}

TEST_F(DeviceTest, HostVersionCheck) {
  const TProtoClass cls = ProtoClassOf<THostProto>("THostProto");
  const struct {
    const char* root;
    int code;
    const char* current;
  } cases[] = {{"HostVersion=\"7.1.2\"", 8, "7.1.2"},
               {"HostVersion=\"7.2\"", 0, ""},
               {"", 8, ""},
               {"HostVersion=\"7.1.10\"", 0, ""}};
  for (const auto& c : cases) {
    auto dev = Start(Form2(c.root, ""), cls);
    EXPECT_EQ(dev->Result().Code, c.code) << c.root;
    if (c.code) {
      EXPECT_EQ(dev->Result().Message, "The driver \"" + Library() +
                                           "\" requires at least \"7.1.10\" Host version. Update Quorvex or other. "
                                           "Current Host version is \"" +
                                           c.current + "\"");
    }
  }
  // Without a minimum, no host version is needed.
  auto dev = Start(Form2("ProtocolVersion=\"32\"", ""), family);
  EXPECT_EQ(dev->Result().Code, 0);
}

TEST_F(DeviceTest, InitReturnXml) {
  std::vector<char> ret(kXmlAnswerBufferSize, 'x');
  auto dev = Start(Form1("ProtocolVersion=\"32\"", ""), family, ret.data());
  ASSERT_EQ(dev->Result().Code, 0) << dev->Result().FullText();
  xml::TXmlDoc doc;
  ASSERT_EQ(doc.Parse(ret.data()), "");
  const xml::TXmlNode root = doc.Root();
  EXPECT_EQ(root.Name(), "XeloInitXMLReturn");
  // The highest protocol version is taken from the file version, so the expected value is computed
  // the same way.
  EXPECT_EQ(root.Attr("MaxProtocolSupported"), std::to_string(FileVersionPart(2)));
  EXPECT_EQ(root.Attr("DriverName"), FileDescription(kDefaultDriverDescription));
  EXPECT_EQ(root.Attr("VersionInfo"), FileVersionText());
  std::vector<std::string> options;
  for (const auto& o : root.Child("Options").Children("Option")) options.push_back(o.Attr("Name"));
  // Listed by rising bit number: 0, 27, 53.
  EXPECT_EQ(options, (std::vector<std::string>{"Text", "CashRegValue", "UseLineRounding"}));
  EXPECT_TRUE(root.Child("MENU"));
  // The element is there even though the protocol offers no menu.
  EXPECT_TRUE(root.Child("MENU").ChildElements().empty());
  EXPECT_TRUE(root.Select("Hardware/Fiscal"));
  EXPECT_EQ(root.Select("DataFormat/Rounding").Attr("Multiplier"), "0.01");
  EXPECT_TRUE(root.Child("ChangeFromTypeIndexes"));
  EXPECT_EQ(root.Child("ChangeFromTypeIndexes").Text(), "");
  // The answer is logged with the exit line.
  const std::string log = Done(dev);
  EXPECT_NE(log.find("<XeloInitXMLReturn MaxProtocolSupported="), std::string::npos);
}

TEST_F(DeviceTest, InitReturnBufferEmptyWhenStartFailsEarly) {
  std::vector<char> ret(64, 'x');
  auto dev = Start(Form1("ProtocolVersion=\"31\"", ""), family, ret.data());
  EXPECT_EQ(dev->Result().Code, 8);
  // The first 'x' has become a terminator, so the host reads an empty answer and not old bytes.
  EXPECT_EQ(ret[0], '\0');
}

// A step that returns false without a code: a debug build stops at it; a
// release build still reports a failure (106), never success. Both frames:
// the start's answer and an operation.
TEST_F(DeviceTest, FailureWithoutACodeStopsDebugBuildsAndIsNeverSuccess) {
  // The child process runs the test program again instead of continuing from a fork, which would
  // carry over just the calling thread.
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  std::vector<char> ret(kXmlAnswerBufferSize, 'x');
  // In a debug build the block runs in a child that must die with the given message, so the checks
  // inside decide nothing. In a release build the block runs here as ordinary code and those
  // checks count.
  EXPECT_DEBUG_DEATH(
      {
        auto dev = Start(Form1("", ""), ProtoClassOf<THardwareFailProto>("THardwareFailProto"), ret.data());
        EXPECT_EQ(dev->Result().FullText(), "LowInternalError - Unfilled result in Hardware()");
        EXPECT_EQ(ret[0], '\0');
      },
      "a failed step left no result code");
  // This start has to succeed, so that the missing code comes from the operation and not from the
  // start.
  auto dev = Start(Form1("", ""), ProtoClassOf<TSilentDrawerProto>("TSilentDrawerProto"));
  ASSERT_EQ(dev->Result().Code, 0);
  EXPECT_DEBUG_DEATH(
      {
        dev->OpenDrawer(1);
        EXPECT_EQ(dev->Result().FullText(), "LowInternalError - Unfilled result in OpenDrawer()");
      },
      "a failed step left no result code");
}

TEST_F(DeviceTest, ProtocolStartFailureKeepsProtocol) {
  auto dev = Start(Form1("", ""), ProtoClassOf<TPortFailProto>("TPortFailProto"));
  EXPECT_EQ(dev->Result().Code, xrPortOpenError);
  // Asserted because the next call is meant to reach the protocol; without one it would be refused
  // by the device itself.
  ASSERT_TRUE(dev->Proto());
  dev->Started();  // reaches the protocol, which may try again
  // The new failure replaces the one from the start, including its context, which was "Connect".
  EXPECT_EQ(dev->Result().FullText(), "PortOpenError - still closed in Started()");
}

TEST_F(DeviceTest, ExceptionAtStartGives8AndLaterCallsAreRefused) {
  auto dev = Start(Form1("", ""), ProtoClassOf<TThrowingProto>("TThrowingProto"));
  EXPECT_EQ(dev->Result().Code, 8);
  EXPECT_EQ(dev->Result().Message, "Initialization exception: no port");
  EXPECT_FALSE(dev->Proto());
  dev->Started();
  EXPECT_EQ(dev->Result().Code, xrInvalidHandle);
  EXPECT_EQ(dev->Result().Message,
            "Device is not started: InternalException - Initialization exception: no port in Device protocol()");
  EXPECT_EQ(dev->Result().Context, "Xelo.Started");
  uint64_t mask = 77;
  unsigned char name[256] = {}, version[256] = {}, message[256] = {};
  dev->GetOptions(&mask, name, 255, version, 255, message, 255);
  EXPECT_EQ(dev->Result().Code, xrInvalidHandle);
  EXPECT_EQ(mask, 77u);
  std::vector<char> answer(16, 'x');
  dev->MenuOperation("<MenuOperation operationId=\"1\"/>", answer.data());
  EXPECT_EQ(dev->Result().Code, xrInvalidHandle);
  EXPECT_EQ(answer[0], '\0');
  const std::string log = Done(dev);
  EXPECT_NE(log.find("exit Xelo.Started["), std::string::npos);
  // The exception's dump is in the log and in the crash-dump file.
  EXPECT_NE(log.find("Initialization exception: no port\r\n"), std::string::npos) << log;
  EXPECT_NE(support::ReadFile(dir.File("driver.stk")).find("Initialization exception: no port"), std::string::npos);
}

TEST_F(DeviceTest, ErrorHistoryOnlyWhenTheClassWantsOne) {
  // The value "x" makes the start fail, which gives the history its one entry. It also shows that
  // the history exists before the parameters are read.
  auto with = Start(Form1("", "<Parameter Name=\"COMnum\" IntegerValue=\"x\"/>"),
                    ProtoClassOf<THistoryProto>("THistoryProto"));
  ASSERT_TRUE(with->History());
  EXPECT_EQ(with->History()->Capacity(), 5);
  EXPECT_EQ(with->History()->Count(), 1);
  // The result refers to the device's own history, not to another one.
  EXPECT_EQ(with->Result().History, with->History());
  auto without = Start(Form1("ProtocolVersion=\"32\"", ""), family);
  EXPECT_FALSE(without->History());
}

TEST_F(DeviceTest, LogBannerCallbacksInitBlockAndStopLine) {
  const std::string xml = Form2("ProtocolVersion=\"32\"", "<LogLevel>3</LogLevel>");
  auto dev = Start(xml, family);
  ASSERT_EQ(dev->Result().Code, 0);
  const std::string log = Done(dev);
  const size_t banner = log.find("======================== Start " + FileDescription(kDefaultDriverDescription) +
                                 " Version " + FileVersionText() + " ===============================");
  const size_t entry = log.find("call Xelo.Init " + xml);
  // Both callbacks are null here, and they are printed with eight digits.
  const size_t callbacks = log.find("SetCallBacks(InterfaceCallback=0x00000000, PropCallback=0x00000000)");
  const size_t exit = log.find("exit Xelo.Init[");
  // Each position is asserted before the order is compared. npos is the largest size_t, so a
  // missing later line would pass EXPECT_LT.
  ASSERT_NE(banner, std::string::npos) << log;
  ASSERT_NE(entry, std::string::npos) << log;
  ASSERT_NE(callbacks, std::string::npos) << log;
  ASSERT_NE(exit, std::string::npos) << log;
  EXPECT_LT(banner, entry);
  EXPECT_LT(entry, callbacks);
  EXPECT_LT(callbacks, exit);
  // The exit line of the start is followed by two empty lines, which set the start apart from the
  // calls after it.
  EXPECT_NE(log.find("]() = Ok\r\n\r\n\r\n"), std::string::npos);
  const std::string last = LastLine(log);
  // The stop line has a level mark of its own and is the last thing in the log.
  EXPECT_NE(last.find(" [EXP] "), std::string::npos) << last;
  EXPECT_TRUE(last.ends_with(" XeloDone() Stop driver")) << last;
}

TEST_F(DeviceTest, FailedStartExitLineAtErrorLevel) {
  auto dev = Start(Form1("ProtocolVersion=\"31\"", ""), family);
  const std::string log = Done(dev);
  const std::string exit = LineWith(log, "exit Xelo.Init[");
  // The level of the exit line follows the result: a failed start is logged as an error.
  EXPECT_NE(exit.find(" [ERR] "), std::string::npos) << log;
  EXPECT_NE(log.find("]() = InternalException - The driver "), std::string::npos) << log;
}

TEST_F(DeviceTest, OversizedLogSettingFallsBackAndStartGoesOn) {
  auto dev = Start(Form1("ProtocolVersion=\"32\"", "<Parameter Name=\"LogRotateSize\" IntegerValue=\"99999999999\"/>"),
                   family);
  EXPECT_EQ(dev->Result().Code, 0) << dev->Result().FullText();
  ASSERT_TRUE(dev->Log());
  const std::string fallback = dev->Log()->FileName();
  EXPECT_EQ(std::filesystem::path(fallback).parent_path().string().find(dir.Path()), std::string::npos);
  dev.reset();
  const std::string log = support::ReadFile(fallback);
  std::filesystem::remove(fallback);
  EXPECT_NE(log.find("LogRotateSize value 99999999999 is out of integer range"), std::string::npos) << log;
}

TEST_F(DeviceTest, OperationFrame) {
  gNow = ClockNow();
  // Installed before the device starts, so that the durations it logs come from gNow and are
  // exact.
  SetClockOverride([] { return gNow; });
  auto dev = Start(Form1("", ""), ProtoClassOf<TBusyProto>("TBusyProto"));
  ASSERT_EQ(dev->Result().Code, 0);

  dev->Started();
  // The exception does not leave the device: it becomes a result whose context is the name of the
  // operation.
  EXPECT_EQ(dev->Result().FullText(), "InternalException - Unprocessed exception: boom in Started()");

  dev->OpenDrawer(45);
  EXPECT_EQ(dev->Result().FullText(), "LogicPrinterNotReady - drawer jammed in OpenDrawer()");

  std::vector<char> answer(kXmlAnswerBufferSize, 'x');
  dev->MenuOperation("<MenuOperation operationId=\"9\" parameter=\"p\"/>", answer.data());
  EXPECT_EQ(dev->Result().Code, 0);
  xml::TXmlDoc doc;
  ASSERT_EQ(doc.Parse(answer.data()), "");
  EXPECT_EQ(doc.Root().Name(), "MENUOPERATIONRESULT");
  // The protocol sets just the parameter, so the operation id must have been copied from the
  // request by the device.
  EXPECT_EQ(doc.Root().Attr("operationId"), "9");
  EXPECT_EQ(doc.Root().Attr("parameter"), "p");

  // The buffer still holds the answer of the call before, so the empty text checked below shows
  // that the failed call cleared it.
  dev->MenuOperation("not xml", answer.data());
  EXPECT_EQ(dev->Result().Code, 303);
  EXPECT_EQ(dev->Result().Context, "MenuOperation.Create");
  // Compares the beginning alone, since the rest is the parser's own wording.
  EXPECT_EQ(dev->Result().Message.rfind("MenuOperation xml loading syntax error: ", 0), 0u);
  EXPECT_EQ(answer[0], '\0');

  int32_t size = 100;
  // TBusyProto does not override this operation. A protocol that gives no data has to end as an
  // error with size 0, and the log shows the size before and after as "100 -> 0".
  dev->GetZReportData(answer.data(), &size);
  EXPECT_EQ(dev->Result().FullText(),
            "LowInternalError - ZReportData is nil, possibly not supported in GetZReportData()");
  EXPECT_EQ(size, 0);

  const std::string log = Done(dev);
  EXPECT_NE(log.find("call Xelo.OpenDrawer 45"), std::string::npos) << log;
  // The square brackets hold the duration in ms and the round ones the argument. Both are 45
  // because the protocol moves the clock by the drawer number.
  EXPECT_NE(log.find("exit Xelo.OpenDrawer[45](45) = LogicPrinterNotReady - drawer jammed in OpenDrawer()"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Unprocessed exception: boom\r\n"), std::string::npos);
  EXPECT_NE(log.find("exit Xelo.GetZReportData[0](100 -> 0) = "), std::string::npos) << log;
  EXPECT_NE(log.find("exit Xelo.MenuOperation[0]() = Ok"), std::string::npos) << log;
}

TEST_F(DeviceTest, GetOptionsFillsMaskAndShortStrings) {
  auto dev = Start(Form1("ProtocolVersion=\"32\"", ""), family);
  const std::string description = FileDescription(kDefaultDriverDescription);
  const std::string version = FileVersionText();
  // Maxima as the host gives them (only the low 8 bits count) and the
  // lengths written.
  const struct {
    int32_t nameMax, versionMax;
    size_t nameLength, versionLength;
  } cases[] = {
      {10, 3, 10, 3},
      {255, 255, description.size(), version.size()},
      {256 + 4, 0, 4, 0},
  };
  std::vector<std::string> exits;
  for (const auto& c : cases) {
    uint64_t mask = 0;
    unsigned char name[256], versionInfo[256], message[256];
    // A length that could not come from an empty message, so the zero checked below must have been
    // written by the call.
    message[0] = 9;
    dev->GetOptions(&mask, name, c.nameMax, versionInfo, c.versionMax, message, 255);
    EXPECT_EQ(dev->Result().Code, 0);
    EXPECT_EQ(mask, (uint64_t{1} << 53) | (uint64_t{1} << 27) | 1u);
    // Byte 0 is the length and the text follows without a terminator, hence the explicit length
    // here.
    const std::string nameText(reinterpret_cast<char*>(name + 1), name[0]);
    const std::string versionText(reinterpret_cast<char*>(versionInfo + 1), versionInfo[0]);
    EXPECT_EQ(nameText, description.substr(0, c.nameLength)) << c.nameMax;
    EXPECT_EQ(versionText, version.substr(0, c.versionLength)) << c.versionMax;
    EXPECT_EQ(message[0], 0);
    // The exit line shows the texts as the host got them.
    exits.push_back("]([Text, CashRegValue, UseLineRounding]: 0x0020000008000001, " + nameText + ", " + versionText +
                    ", ) = Ok\r\n");
  }
  const std::string log = Done(dev);
  // Checked after the loop, because the log is read once the device is destroyed.
  for (const std::string& exit : exits) EXPECT_NE(log.find(exit), std::string::npos) << exit << "\n" << log;
}

// A document that cannot be read fails with 303; its full text names the
// context the call was in when it read the document.
TEST_F(DeviceTest, UnreadableDocumentsNameTheirParseContext) {
  auto dev = Start(Form1("ProtocolVersion=\"32\"", ""), family);
  ASSERT_EQ(dev->Result().Code, 0);
  std::vector<char> answer(64, 'x');
  XeloStatus status{};
  // The structure carries its own size, which the caller fills in before the call.
  status.Size = kXeloStatusSize;
  const struct {
    std::function<void()> call;
    const char* context;
    const char* exitLine;
  } cases[] = {
      {[&] { dev->FiscalDocument("<Unfiscal/>", &status, nullptr); }, "FiscalDocument.Create",
       "exit Xelo.FiscalDocument["},
      {[&] { dev->UnfiscalPrint("<FiscalDocument/>", 0); }, "Xelo.UnfiscalPrint", "exit Xelo.UnfiscalPrint["},
      {[&] { dev->CustomerDisplay("<FiscalDocument/>", 0); }, "CustomerDisplay", "exit Xelo.CustomerDisplay["},
      {[&] { dev->Program("<Unfiscal/>"); }, "Xelo.Programming", "exit Xelo.Program_["},
      {[&] { dev->MenuOperation("not xml", answer.data()); }, "MenuOperation.Create", "exit Xelo.MenuOperation["},
  };
  std::vector<std::string> fullTexts;
  // Four of the documents are well-formed but have the wrong root for their call, and the last is
  // no XML at all; each has to end with 303. The context is not formed in one way: some name the
  // parsing step and others the call, so each case spells it out.
  for (const auto& c : cases) {
    c.call();
    EXPECT_EQ(dev->Result().Code, 303) << c.context;
    EXPECT_EQ(dev->Result().Context, c.context);
    fullTexts.push_back(dev->Result().FullText());
    EXPECT_TRUE(fullTexts.back().ends_with(std::string(" in ") + c.context + "()")) << fullTexts.back();
  }
  const std::string log = Done(dev);
  // fullTexts was filled in the order of the cases, so the index pairs each exit line with the
  // text its call returned. Host and log must show the same words.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string exit = LineWith(log, cases[i].exitLine);
    EXPECT_NE(exit.find(" = " + fullTexts[i]), std::string::npos) << exit;
  }
}

TEST_F(DeviceTest, RegisteredClassIsUsedByDefault) {
  const TProtoClass saved = RegisteredProtoClass();
  SetProtoClass(ProtoClassOf<THostProto>("THostProto"));
  // THostProto declares no protocol minimum, so the answer is 0 even though it asks for a host
  // version.
  EXPECT_EQ(TXelodevice::MinProtocolVersion(), 0);
  auto dev = std::make_unique<TXelodevice>(4, Form1("HostVersion=\"1.0\"", ""), nullptr, nullptr, nullptr);
  // Host version 1.0 is below the 7.1.10 of THostProto. The refusal shows that a device built
  // without a class argument took the registered one.
  EXPECT_EQ(dev->Result().Code, 8);
  SetProtoClass(family);
  EXPECT_EQ(TXelodevice::MinProtocolVersion(), 32);
  EXPECT_EQ(TXelodevice::MaxProtocolSupported(), FileVersionPart(2));
  ResetProtoClass();
  EXPECT_EQ(TXelodevice::MinProtocolVersion(), 0);
  // A reset goes back to the neutral class, not to the one registered before.
  EXPECT_STREQ(RegisteredProtoClass().Name, "TBaseProto");
  // The class found at the start is put back for the tests that follow; the reset above does not
  // do that.
  SetProtoClass(saved);
}

}  // namespace
