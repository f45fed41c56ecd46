// The exported functions called in-process: instance numbers, the registry's
// slots, host buffers and records, null pointers from the host.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Xelo.h"
#include "common/uLog.h"
#include "export/XeloRegistry.h"
#include "support/Files.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kStatusBytes = 124;  // the largest XeloStatus the driver may touch

// Driver parameters that start quickly on any machine: logs in a temporary
// folder and a port path that cannot open.
std::string TestParams() {
  static const support::TTempDir folder("xelo-export-test");  // removed when the program ends
  return "<DriverParameters ProtocolVersion=\"67\">"
         "<Parameter Name=\"LogsFolderPath\" StringValue=\"" +
         folder.Path() +
         "\"/>"
         "<Parameter Name=\"PortPath\" StringValue=\"/nonexistent/xelo-port\"/>"
         "</DriverParameters>";
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The line of the text holding `part`, or "".
std::string LineWith(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return std::string();
  const size_t begin = text.rfind('\n', at) + 1;  // npos + 1 is 0
  return text.substr(begin, text.find('\n', at) - begin);
}

std::string ShortString(const unsigned char* buffer) {
  return std::string(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
}

// Instances made by a test are released at its end, whatever happened.
class ExportTest : public ::testing::Test {
 protected:
  int32_t Init(int32_t number) {
    made_.push_back(number);
    return XeloInit(number, TestParams().c_str(), nullptr, nullptr);
  }
  void TearDown() override {
    for (int32_t n : made_) XeloDone(n);
  }
  std::vector<int32_t> made_;
};

}  // namespace

TEST_F(ExportTest, NumberWithoutInstanceGivesInvalidHandleAndTouchesNothing) {
  const int32_t n = 9001;
  unsigned char status[kStatusBytes];
  std::memset(status, 0xAB, sizeof status);
  auto* record = reinterpret_cast<XeloStatus*>(status);
  int32_t filled = 77, size = 10;
  char answerBuffer[8] = "keep";
  char* answer = answerBuffer;
  const struct {
    const char* name;
    int32_t code;
  } cases[] = {
      {"GetStatus", XeloGetStatus(n, record, -1)},
      {"FiscalDocument", XeloFiscalDocument(n, "<FiscalDocument/>", record, &filled)},
      {"UnfiscalPrint", XeloUnfiscalPrint(n, "<Unfiscal/>", 0)},
      {"CustomerDisplay", XeloCustomerDisplay(n, "<Unfiscal/>", 0)},
      {"Program", XeloProgram(n, "<ProgramFR/>")},
      {"OpenDrawer", XeloOpenDrawer(n, 1)},
      {"GetZReportData", XeloGetZReportData(n, nullptr, &size)},
      {"MenuOperation", XeloMenuOperation(n, "<MenuOperation/>", &answer)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, 5) << c.name;
  for (unsigned char b : status) ASSERT_EQ(b, 0xAB);
  EXPECT_EQ(filled, 77);
  EXPECT_EQ(size, 10);
  EXPECT_STREQ(answerBuffer, "keep");

  XeloLogicError info;
  std::memset(&info, 0x5A, sizeof info);
  XeloGetLastLogicError(n, &info);
  XeloStarted(n);
  XeloDone(n);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&info);
  for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(raw[i], 0x5A) << "byte " << i;
}

TEST_F(ExportTest, SecondInitWithSameNumberIsRefusedAndFirstKeepsWorking) {
  const int32_t n = 9101;
  const int32_t first = Init(n);
  TXelodevice* device = InstanceRegistry().Find(n);
  ASSERT_NE(device, nullptr);
  device->Result().SetResult(200, "marker", "test");
  device->PublishResult();

  EXPECT_EQ(XeloInit(n, TestParams().c_str(), nullptr, nullptr), 5);
  char xmlReturn[16] = "untouched";
  EXPECT_EQ(XeloInitXML(n, TestParams().c_str(), nullptr, nullptr, xmlReturn), 5);
  EXPECT_STREQ(xmlReturn, "untouched");

  // The same object, its state as it was.
  EXPECT_EQ(InstanceRegistry().Find(n), device);
  XeloLogicError info{};
  XeloGetLastLogicError(n, &info);
  EXPECT_EQ(info.Code, 200);
  EXPECT_EQ(ShortString(info.TextUtf8), "marker");
  (void)first;
}

TEST_F(ExportTest, FailedOrNotInitStaysRegisteredUntilDone) {
  const int32_t n = 9201;
  const int32_t code = Init(n);
  XeloLogicError info{};
  XeloGetLastLogicError(n, &info);
  EXPECT_EQ(info.Size, 520);
  EXPECT_EQ(info.Code, code);  // the code Init returned, whatever it was
  EXPECT_EQ(Init(n), 5);
  XeloDone(n);
  EXPECT_EQ(InstanceRegistry().Find(n), nullptr);
  EXPECT_EQ(XeloOpenDrawer(n, 1), 5);
  Init(n);
  EXPECT_NE(InstanceRegistry().Find(n), nullptr);
}

TEST_F(ExportTest, ReleasedSlotIsReusedBeforeTheArrayGrows) {
  const int32_t a = 9301, b = 9302, c = 9303;
  Init(a);
  Init(b);
  const int slotA = InstanceRegistry().SlotOf(a);
  const int slotB = InstanceRegistry().SlotOf(b);
  ASSERT_GE(slotA, 0);
  ASSERT_GT(slotB, slotA);
  const size_t slots = InstanceRegistry().SlotCount();

  XeloDone(a);
  EXPECT_EQ(InstanceRegistry().SlotOf(a), -1);
  Init(c);
  EXPECT_EQ(InstanceRegistry().SlotOf(c), slotA);
  EXPECT_EQ(InstanceRegistry().SlotCount(), slots);

  // Releasing c and making a again: a fresh instance in that first empty slot.
  InstanceRegistry().Find(c)->Result().SetResult(200, "old", "test");
  XeloDone(c);
  const int32_t code = Init(a);
  EXPECT_EQ(InstanceRegistry().SlotOf(a), slotA);
  EXPECT_EQ(InstanceRegistry().Find(a)->Result().Code, code);
  EXPECT_EQ(InstanceRegistry().SlotOf(b), slotB);
  EXPECT_EQ(InstanceRegistry().SlotCount(), slots);
}

TEST_F(ExportTest, DoneOfUnknownNumberDoesNothing) {
  const int32_t n = 9401;
  Init(n);
  XeloDone(9499);
  EXPECT_NE(InstanceRegistry().Find(n), nullptr);
}

TEST_F(ExportTest, GetOptionsWithoutInstanceWritesOnlyTheMessage) {
  const std::string text = "No device initialized";
  const struct {
    int32_t max;
    std::string expected;
  } cases[] = {
      {255, text},      {10, text.substr(0, 10)}, {0, ""}, {256, ""},  // only the low 8 bits count
      {256 + 21, text},                                                // 21 after masking
      {-1, text},                                                      // 255 after masking
  };
  for (const auto& c : cases) {
    uint64_t options = 0x1122334455667788ull;
    unsigned char name[256], version[256], message[256];
    std::memset(name, 0xCC, sizeof name);
    std::memset(version, 0xCC, sizeof version);
    std::memset(message, 0xCC, sizeof message);
    EXPECT_EQ(XeloGetOptions(9501, &options, name, 255, version, 255, message, c.max), 5);
    EXPECT_EQ(ShortString(message), c.expected) << c.max;
    EXPECT_EQ(message[1 + c.expected.size()], 0xCC) << "wrote past the count for " << c.max;
    EXPECT_EQ(options, 0x1122334455667788ull);
    EXPECT_EQ(name[0], 0xCC);
    EXPECT_EQ(version[0], 0xCC);
  }
  // A host without a Message buffer gets the code and no crash.
  EXPECT_EQ(XeloGetOptions(9501, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 5);
}

TEST_F(ExportTest, LastLogicErrorFillsTheRecord) {
  const int32_t n = 9601;
  Init(n);
  TXelodevice* device = InstanceRegistry().Find(n);
  ASSERT_NE(device, nullptr);

  // A message longer than a short string, with two-byte characters around the cut.
  std::string message = "Ошибка: ";
  while (message.size() < 300) message += "ФН ";
  device->Result().SetResult(200, message, "test");
  device->PublishResult();

  XeloLogicError info;
  std::memset(&info, 0x5A, sizeof info);
  XeloGetLastLogicError(n, &info);
  EXPECT_EQ(info.Size, 520);
  EXPECT_EQ(info.Code, 200);
  const std::string utf8 = ShortString(info.TextUtf8);
  EXPECT_LE(utf8.size(), 255u);
  EXPECT_GE(utf8.size(), 254u);
  EXPECT_EQ(message.compare(0, utf8.size(), utf8), 0);
  // The cut does not split a character.
  EXPECT_NE(static_cast<unsigned char>(message[utf8.size()]) & 0xC0, 0x80);
  // The system's code page here is UTF-8, so both fields agree.
  EXPECT_EQ(ShortString(info.Text), utf8);

  device->Result().SetResult(0);
  device->PublishResult();
  XeloGetLastLogicError(n, &info);
  EXPECT_EQ(info.Code, 0);
  EXPECT_EQ(info.Text[0], 0);
  EXPECT_EQ(info.TextUtf8[0], 0);

  XeloGetLastLogicError(n, nullptr);  // no record: nothing to fill, no crash
}

TEST_F(ExportTest, LastLogicErrorReportsTheCodeOfTheLastCall) {
  const int32_t n = 9651;
  Init(n);
  int32_t size = 100;
  const int32_t code = XeloGetZReportData(n, nullptr, &size);
  XeloLogicError info{};
  XeloGetLastLogicError(n, &info);
  EXPECT_EQ(info.Code, code);
  EXPECT_EQ(ShortString(info.TextUtf8), InstanceRegistry().Find(n)->Result().Message.substr(0, 255));
}

// A missing host buffer is a failing call like any other: the code comes
// back, the last-error record names the buffer, and the log shows the call.
TEST_F(ExportTest, NullHostPointersGiveInsufficientBuffer) {
  const int32_t n = 9701;
  Init(n);
  const std::string logFile = InstanceRegistry().Find(n)->Log()->FileName();
  unsigned char b[256];
  uint64_t options = 0;
  const struct {
    std::function<int32_t()> call;
    const char* exitName;
    const char* fullText;
  } cases[] = {
      {[&] { return XeloGetStatus(n, nullptr, -1); }, "GetStatus",
       "AssertInsufficientBufferSize - Status is a null pointer in Xelo.GetStatus()"},
      {[&] { return XeloFiscalDocument(n, "<FiscalDocument/>", nullptr, nullptr); }, "FiscalDocument",
       "AssertInsufficientBufferSize - Status is a null pointer in Xelo.FiscalDocument()"},
      {[&] { return XeloGetZReportData(n, nullptr, nullptr); }, "GetZReportData",
       "AssertInsufficientBufferSize - Size is a null pointer in Xelo.GetZReportData()"},
      {[&] { return XeloMenuOperation(n, "<MenuOperation/>", nullptr); }, "MenuOperation",
       "AssertInsufficientBufferSize - Answer is a null pointer in Xelo.MenuOperation()"},
      {[&] { return XeloGetOptions(n, nullptr, b, 255, b, 255, b, 255); }, "GetOptions",
       "AssertInsufficientBufferSize - Options is a null pointer in Xelo.GetOptions()"},
      {[&] { return XeloGetOptions(n, &options, nullptr, 255, b, 255, b, 255); }, "GetOptions",
       "AssertInsufficientBufferSize - DriverName is a null pointer in Xelo.GetOptions()"},
      {[&] { return XeloGetOptions(n, &options, b, 255, nullptr, 255, b, 255); }, "GetOptions",
       "AssertInsufficientBufferSize - VersionInfo is a null pointer in Xelo.GetOptions()"},
      {[&] { return XeloGetOptions(n, &options, b, 255, b, 255, nullptr, 255); }, "GetOptions",
       "AssertInsufficientBufferSize - Message is a null pointer in Xelo.GetOptions()"},
  };
  for (const auto& c : cases) {
    // A successful call first, so that a record left alone shows.
    XeloStarted(n);
    EXPECT_EQ(c.call(), 304) << c.fullText;
    XeloLogicError info{};
    XeloGetLastLogicError(n, &info);
    EXPECT_EQ(info.Code, 304) << c.fullText;
    const std::string message = c.fullText + std::strlen("AssertInsufficientBufferSize - ");
    EXPECT_EQ(ShortString(info.TextUtf8), message.substr(0, message.find(" in Xelo."))) << c.fullText;
  }
  XeloDone(n);
  const std::string log = ReadText(logFile);
  for (const auto& c : cases) {
    EXPECT_NE(log.find(std::string("call Xelo.") + c.exitName), std::string::npos) << c.exitName;
    const std::string exit = LineWith(log, std::string(") = ") + c.fullText + "\r");
    EXPECT_NE(exit.find(std::string("exit Xelo.") + c.exitName + "["), std::string::npos) << c.fullText << "\n" << log;
  }
}

// An instance whose start failed still gives the host every output a call
// promises, so that nothing the host reads afterwards is left over from
// before the call.
TEST_F(ExportTest, FailedStartStillWritesEveryOutput) {
  const int32_t n = 9751;
  made_.push_back(n);
  // A driver parameter that cannot be read: the start ends before the
  // protocol exists.
  std::string params = TestParams();
  params.insert(params.find("</DriverParameters>"), "<Parameter Name=\"COMnum\" IntegerValue=\"COM1\"/>");
  ASSERT_EQ(XeloInit(n, params.c_str(), nullptr, nullptr), 302);

  uint64_t options = 0x1122334455667788ull;
  unsigned char name[256], version[256], message[256];
  std::memset(name, 0xCC, sizeof name);
  std::memset(version, 0xCC, sizeof version);
  std::memset(message, 0xCC, sizeof message);
  EXPECT_EQ(XeloGetOptions(n, &options, name, 255, version, 255, message, 255), 5);
  EXPECT_EQ(options, 0u);
  EXPECT_EQ(ShortString(name), "Xelo some driver");
  EXPECT_EQ(ShortString(version), "");
  EXPECT_EQ(ShortString(message), "");

  unsigned char status[kStatusBytes] = {};
  status[0] = kStatusBytes;  // Size, little-endian
  int32_t filled = 77;
  EXPECT_EQ(XeloFiscalDocument(n, "<FiscalDocument DocType='Nothing'/>", reinterpret_cast<XeloStatus*>(status),
                               &filled),
            5);
  EXPECT_EQ(filled, 0);
}

TEST_F(ExportTest, NullXmlArgumentsReachTheDeviceAsEmptyText) {
  const int32_t n = 9801;
  EXPECT_NE(XeloInit(n + 1, nullptr, nullptr, nullptr), 5);  // a null parameters text is "" not a crash
  made_.push_back(n + 1);
  Init(n);
  char* answer = nullptr;
  // Whatever the device makes of empty documents, the calls return a code.
  EXPECT_NE(XeloUnfiscalPrint(n, nullptr, 0), 5);
  EXPECT_NE(XeloCustomerDisplay(n, nullptr, 0), 5);
  EXPECT_NE(XeloProgram(n, nullptr), 5);
  EXPECT_NE(XeloMenuOperation(n, nullptr, &answer), 5);
}

TEST(Export, MaxProtocolSupportedIsTheMinorVersionNumber) { EXPECT_EQ(XeloMaxProtocolSupported(), 67); }

TEST_F(ExportTest, InstancesComeAndGoFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const int32_t n = 9900 + t;
      for (int i = 0; i < 20; ++i) {
        XeloInit(n, TestParams().c_str(), nullptr, nullptr);
        XeloLogicError info{};
        XeloGetLastLogicError(n, &info);
        EXPECT_EQ(info.Size, 520);
        XeloDone(n);
        EXPECT_EQ(XeloOpenDrawer(n, 1), 5);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(InstanceRegistry().SlotOf(9900 + t), -1);
}
