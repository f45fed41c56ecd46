#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "Xelo.h"
#include "common/uCommon.h"
#include "common/uCrashDump.h"
#include "common/uXml.h"
#include "fpCommon/deviceobject/ufpBaseProto_.h"
#include "fpCommon/parameters/ufpOptions.h"
#include "support/Files.h"

// Start-up through the exported functions, with a protocol that answers like
// the register family but needs no register.
namespace {

class TNoRegisterProto : public TBaseProto {
 public:
  using TBaseProto::TBaseProto;
  static int32_t MinProtocolVersion() { return 32; }
  void GetDriverOptions(TDriverOptions& options) override {
    options.reset();
    // These two bits come back twice in the first test: as two Option elements in the XML answer
    // and as the mask from XeloGetOptions.
    options.set(50).set(51);
  }
};

class DeviceExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDumpFilePath(dir.File("driver.stk"));
    // The registered class is shared by the whole process, so the old one is kept for TearDown;
    // otherwise later tests would start with this one.
    saved_ = RegisteredProtoClass();
    SetProtoClass(ProtoClassOf<TNoRegisterProto>("TNoRegisterProto"));
  }
  void TearDown() override {
    SetProtoClass(saved_);
    SetDumpFilePath("");
  }

  std::string Params(const std::string& root) const {
    return "<xmlConfig " + root + "><Parameters><LogsFolderPath>" + dir.Path() +
           "</LogsFolderPath><LogLevel>3</LogLevel></Parameters></xmlConfig>";
  }
  // Text of the instance's log after XeloDone (one log file per test folder).
  std::string LogAfterDone(int32_t number) const {
    XeloDone(number);
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      if (e.path().extension() == ".log") text += support::ReadFile(e.path().string());
    return text;
  }
  static std::string LastError(int32_t number) {
    XeloLogicError e{};
    e.Size = sizeof e;
    XeloGetLastLogicError(number, &e);
    return std::string(reinterpret_cast<const char*>(e.TextUtf8 + 1), e.TextUtf8[0]);
  }

  support::TTempDir dir;

 private:
  TProtoClass saved_{};
};

TEST_F(DeviceExportTest, InitXmlReturnsOptionsAndLogsTheStart) {
  // Filled with 'x' so that the XML parsed below can only have come from the call.
  std::vector<char> ret(kXmlAnswerBufferSize, 'x');
  ASSERT_EQ(XeloInitXML(901, Params("ProtocolVersion=\"32\"").c_str(), nullptr, nullptr, ret.data()), 0);
  xml::TXmlDoc doc;
  ASSERT_EQ(doc.Parse(ret.data()), "");
  const xml::TXmlNode root = doc.Root();
  EXPECT_EQ(root.Name(), "XeloInitXMLReturn");
  EXPECT_EQ(root.Child("Options").Children("Option").size(), 2u);
  EXPECT_EQ(root.Child("Options").Child("Option").Attr("Name"), "CheckMarking");
  EXPECT_TRUE(root.Child("MENU"));
  EXPECT_TRUE(root.Select("Hardware/Fiscal"));
  EXPECT_EQ(root.Select("DataFormat/Rounding").Attr("Multiplier"), "0.01");
  EXPECT_EQ(root.Child("ChangeFromTypeIndexes").Text(), "");

  uint64_t mask = 0;
  unsigned char name[256], version[256], message[256];
  EXPECT_EQ(XeloGetOptions(901, &mask, name, 255, version, 255, message, 255), 0);
  EXPECT_EQ(mask, (uint64_t{1} << 50) | (uint64_t{1} << 51));

  const std::string log = LogAfterDone(901);
  EXPECT_NE(log.find("======================== Start "), std::string::npos);
  EXPECT_NE(log.find("SetCallBacks(InterfaceCallback=0x"), std::string::npos);
  EXPECT_NE(log.find("exit Xelo.Init["), std::string::npos);
  // Trailing line breaks are cut so that the check below looks at the last line that has text.
  std::string t = log;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  EXPECT_TRUE(t.ends_with("XeloDone() Stop driver")) << t.substr(t.size() > 200 ? t.size() - 200 : 0);
}

TEST_F(DeviceExportTest, ProtocolVersionAndParameterErrors) {
  // 31 is one below the minimum of the registered class.
  EXPECT_EQ(XeloInit(902, Params("ProtocolVersion=\"31\"").c_str(), nullptr, nullptr), 8);
  EXPECT_EQ(LastError(902), "The driver " + std::filesystem::path(ModuleFileName()).filename().string() +
                                " requires at least 32 Protocol Version (undate Morvane or other)");
  // The instance exists but refuses work.
  EXPECT_EQ(XeloOpenDrawer(902, 0), 5);
  XeloDone(902);

  // A missing version is refused like one that is too low.
  EXPECT_EQ(XeloInit(903, Params("").c_str(), nullptr, nullptr), 8);
  XeloDone(903);

  // The version is good here, so the start gets as far as the parameters and fails with 302
  // instead of 8.
  EXPECT_EQ(XeloInit(904,
                     ("<xmlConfig ProtocolVersion=\"32\"><Parameters><LogsFolderPath>" + dir.Path() +
                      "</LogsFolderPath><COMnum>one</COMnum></Parameters></xmlConfig>")
                         .c_str(),
                     nullptr, nullptr),
            302);
  EXPECT_EQ(LastError(904), "Parameter COMnum value one is not integer value");
  XeloDone(904);

  // The closing tags are missing, so the text cannot be parsed and no log folder can be taken from
  // it.
  EXPECT_EQ(XeloInit(905, "<xmlConfig ProtocolVersion=\"32\"><Parameters>", nullptr, nullptr), 302);
  EXPECT_FALSE(LastError(905).empty());
  XeloDone(905);
  // Unreadable settings leave the instance with the fallback log beside the module.
  const std::filesystem::path module(ModuleFileName());
  // The instance number is part of the log's name, so the loop leaves the logs of other instances
  // alone.
  const std::string prefix = module.stem().string() + "_905_";
  for (const auto& e : std::filesystem::directory_iterator(module.parent_path()))
    if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path());
}

}  // namespace
