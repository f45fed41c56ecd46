#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "Xelo.h"
#include "common/uCallbacks.h"
#include "common/uCommon.h"
#include "common/uLoclz.h"
#include "common/uLog.h"
#include "platform/pfCodePage.h"
#include "platform/pfModule.h"
#include "support/Files.h"

// A difference in signature stops the build here instead of showing up as wrong arguments at run
// time.
static_assert(std::is_same_v<XeloInterfaceCallback, TInterfaceCallbackProc>,
              "the host interface's callback type is the one the driver calls");

namespace {

// The upper fields hold what the latest HostDialog call received, while calls counts them all. A
// test sets answer, raise and raiseOther beforehand to steer the next call.
struct TCapture {
  int calls = 0;
  void* module = nullptr;
  int32_t number = 0, one = 0, alsoOne = 0;
  TCashDialogRequest request{};
  int32_t answer = 0;
  bool raise = false;
  bool raiseOther = false;
};
// The callback is a plain function with no fixture to reach, so it finds the capture here.
// HostDialog does not check for null and may run only between SetUp and TearDown.
TCapture* gCapture = nullptr;

void XELO_CALL HostDialog(void* module, int32_t number, int32_t one, int32_t alsoOne, void* request) {
  TCapture& c = *gCapture;
  ++c.calls;
  c.module = module;
  c.number = number;
  c.one = one;
  c.alsoOne = alsoOne;
  // The copy comes before Result is written, so tests see the record as it was sent, with Result
  // still 0.
  std::memcpy(&c.request, request, sizeof c.request);
  if (c.raise) throw std::runtime_error("host failed");
  // An int is no std::exception and has no message, so this takes the caller down a different path
  // from the throw above.
  if (c.raiseOther) throw 42;
  static_cast<TCashDialogRequest*>(request)->Result = c.answer;
}

class CallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCapture = &capture;
    Dictionary().SetLanguageAt(dir.File("none"), "ENG");
    log = std::make_unique<TLog>(7, dir.Path(), 30, 104857600, 3);
  }
  void TearDown() override {
    gCapture = nullptr;
    Dictionary().SetLanguageAt(dir.File("none"), "ENG");
  }
  // Closes the log and returns its text.
  std::string LogText() {
    const std::string file = log->FileName();
    log.reset();
    return support::ReadFile(file);
  }
  static std::string Field(const unsigned char (&f)[256]) {
    return std::string(reinterpret_cast<const char*>(f + 1), f[0]);
  }

  support::TTempDir dir;
  TCapture capture;
  std::unique_ptr<TLog> log;
};

TEST(CashDialogRequest, LayoutHasNoPointers) {
  // A pointer member would make these numbers differ between 32-bit and 64-bit builds. DialogParam
  // takes the last four bytes, 524 to 527.
  EXPECT_EQ(sizeof(TCashDialogRequest), 528u);
  EXPECT_EQ(offsetof(TCashDialogRequest, Caption), 260u);
  EXPECT_EQ(offsetof(TCashDialogRequest, DialogParam), 524u);
}

TEST(DialogNames, Tables) {
  EXPECT_STREQ(DialogKindName(5), "ZRepConfirm");
  EXPECT_EQ(DialogButtonNames(dbOK), "OK");
  EXPECT_EQ(DialogButtonNames(dbYes | dbNo | dbHelp), "Yes, No, Help");
  EXPECT_EQ(DialogResultName(6), "Yes");
  EXPECT_EQ(DialogResultName(254), "Timeout ");
  EXPECT_EQ(DialogResultName(255), "InternalError");
  EXPECT_EQ(DialogResultName(77), "mr_77");
}

TEST_F(CallbacksTest, NullCallbackCancelsWithoutCalling) {
  TCallBacks cb(log.get());
  cb.SetCallBacks(nullptr, nullptr);
  EXPECT_EQ(cb.ShowCashDialog("", "Проверьте время на кассе!", dkWarning, dbOK), drCancel);
  EXPECT_EQ(capture.calls, 0);
  const std::string text = LogText();
  // The omitted last argument is logged as 4294967295, which is -1 read as an unsigned 32-bit
  // number.
  EXPECT_NE(text.find("Enter ShowCashDialog(, Проверьте время на кассе!, Warning, [OK], , 4294967295)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("-> 2 (Cancel) InterfaceCallbackProc is not assigned"), std::string::npos) << text;
  EXPECT_NE(text.find("PropCallback     : at 0x0 in \r\n"), std::string::npos) << text;
}

TEST_F(CallbacksTest, RecordReachesHostAndAnswerComesBack) {
  TCallBacks cb(log.get());
  cb.SetCallBacks(&HostDialog, nullptr);
  capture.answer = drYes;
  // 300 bytes do not fit a field with a one-byte length, so the host should see the first 255.
  const std::string longMessage(300, 'M');
  EXPECT_EQ(cb.ShowCashDialog("Касса", longMessage, dkConfirmation, dbYes | dbNo, true, -1), drYes);
  ASSERT_EQ(capture.calls, 1);
  EXPECT_EQ(capture.module, pf::ModuleHandle());
  EXPECT_EQ(capture.number, 7);
  EXPECT_EQ(capture.one, 1);
  EXPECT_EQ(capture.alsoOne, 1);
  const TCashDialogRequest& r = capture.request;
  EXPECT_EQ(r.Size, 528);
  EXPECT_EQ(Field(r.Message), std::string(255, 'M'));
  EXPECT_EQ(Field(r.Caption), Utf8To1251("Касса"));  // Windows-1251 without a translation
  EXPECT_EQ(r.Kind, dkConfirmation);
  EXPECT_EQ(r.ShowHere, 1);
  EXPECT_EQ(r.Buttons, dbYes | dbNo);
  EXPECT_EQ(r.Result, 0);
  EXPECT_EQ(r.DialogParam, -1);
  EXPECT_NE(LogText().find("-> 6 (Yes) \r\n"), std::string::npos);
}

TEST_F(CallbacksTest, TranslatedAndInUtf8ForCharset85) {
  support::WriteFile(dir.File("XeloViki.ENG.xlf"),
                     "<xliff><file target-language=\"ENG\" ozmilng:charset=\"85\"><body><trans-unit>"
                     "<source>Проверьте время на кассе!</source><target>Проверьте часы ✓</target>"
                     "</trans-unit></body></file></xliff>");
  Dictionary().SetLanguageAt(dir.File("XeloViki"), "ENG");
  TCallBacks cb(log.get());
  cb.SetCallBacks(&HostDialog, nullptr);
  cb.ShowCashDialog("", "Проверьте время на кассе!", dkWarning, dbOK);
  EXPECT_EQ(Field(capture.request.Message), "Проверьте часы ✓");
  EXPECT_EQ(capture.request.Caption[0], 0);
  // A long UTF-8 text is cut before a character that does not fit whole.
  cb.ShowCashDialog("", std::string(254, 'a') + "ж", dkWarning, dbOK);
  EXPECT_EQ(Field(capture.request.Message), std::string(254, 'a'));
}

// The translation's charset names the host's code page; every code page the
// system converts gets its own bytes, cut without splitting a character.
TEST_F(CallbacksTest, DialogTextsReachTheHostInTheCharsetsCodePage) {
  const struct {
    int Charset;
    const char* Target;
    std::string Bytes;
  } cases[] = {
      {238, "Łódź", "\xA3\xF3\x64\x9F"},                             // Central European: 1250
      {161, "Καλημέρα", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1"},         // Greek: 1253
      {162, "İşğ", "\xDD\xFE\xF0"},                                  // Turkish: 1254
      {186, "Ąčė", "\xC0\xE8\xEB"},                                  // Baltic: 1257
      {222, "สวัสดี", "\xCA\xC7\xD1\xCA\xB4\xD5"},                     // Thai: 874
      {128, "日本語", "\x93\xFA\x96\x7B\x8C\xEA"},                   // Shift JIS: 932
      {204, "Чек", "\xD7\xE5\xEA"},                                  // Cyrillic: 1251, from the table
      {0, "€é", "\x80\xE9"},                                         // Western: 1252, from the table
      {99, "Łódź", pf::Utf8ToCodePage("Łódź", pf::AnsiCodePage())},  // unknown: the ANSI code page
  };
  for (const auto& c : cases) {
    support::WriteFile(dir.File("XeloViki.ENG.xlf"), "<xliff><file target-language=\"ENG\" ozmilng:charset=\"" +
                                                         std::to_string(c.Charset) +
                                                         "\"><body><trans-unit><source>Касса</source><target>" +
                                                         c.Target + "</target></trans-unit></body></file></xliff>");
    Dictionary().SetLanguageAt(dir.File("XeloViki"), "ENG");
    TCallBacks cb(log.get());
    cb.SetCallBacks(&HostDialog, nullptr);
    cb.ShowCashDialog("Касса", "Касса", dkWarning, dbOK);
    EXPECT_EQ(Field(capture.request.Caption), c.Bytes) << c.Charset;
    EXPECT_EQ(Field(capture.request.Message), c.Bytes) << c.Charset;
  }
  // 128 kanji take 256 bytes in Shift JIS: the last one does not fit whole.
  std::string kanji;
  for (int i = 0; i < 128; ++i) kanji += "日";
  support::WriteFile(dir.File("XeloViki.ENG.xlf"),
                     "<xliff><file target-language=\"ENG\" ozmilng:charset=\"128\"><body><trans-unit>"
                     "<source>Касса</source><target>a" +
                         kanji + "</target></trans-unit></body></file></xliff>");
  Dictionary().SetLanguageAt(dir.File("XeloViki"), "ENG");
  TCallBacks cb(log.get());
  cb.SetCallBacks(&HostDialog, nullptr);
  cb.ShowCashDialog("", "Касса", dkWarning, dbOK);
  std::string expected = "a";
  for (int i = 0; i < 127; ++i) expected += "\x93\xFA";
  EXPECT_EQ(Field(capture.request.Message), expected);
}

TEST_F(CallbacksTest, HostExceptionIsCaughtAndLogged) {
  TCallBacks cb(log.get());
  cb.SetCallBacks(&HostDialog, nullptr);
  capture.raise = true;
  EXPECT_EQ(cb.ShowCashDialog("", "m", dkError, dbOK), drCancel);
  // HostDialog tests raise first, so it must be cleared for raiseOther to take effect.
  capture.raise = false;
  capture.raiseOther = true;
  EXPECT_EQ(cb.ShowCashDialog("", "m", dkError, dbOK), drCancel);
  const std::string text = LogText();
  EXPECT_NE(text.find("-> 2 (Cancel) External exception on InterfaceCallbackProc: host failed"), std::string::npos);
  EXPECT_NE(text.find("-> 2 (Cancel) External exception on InterfaceCallbackProc\r\n"), std::string::npos);
}

TEST_F(CallbacksTest, SetCallBacksLogsModuleRelativeOffsets) {
  TCallBacks cb(log.get());
  int prop = 0;
  cb.SetCallBacks(&HostDialog, &prop);
  EXPECT_EQ(cb.InterfaceCallback(), &HostDialog);
  EXPECT_EQ(cb.PropCallback(), &prop);
  uintptr_t base = 0;
  std::string path;
  ASSERT_TRUE(pf::ModuleOfAddress(reinterpret_cast<const void*>(&HostDialog), base, path));
  const std::string text = LogText();
  EXPECT_NE(text.find(StrFormat("SetCallBacks(InterfaceCallback=0x%08" PRIXPTR ", PropCallback=0x%08" PRIXPTR ")",
                                reinterpret_cast<uintptr_t>(&HostDialog), reinterpret_cast<uintptr_t>(&prop))),
            std::string::npos)
      << text;
  // The load address varies from run to run, so the expected offset is worked out from the module
  // base found above.
  EXPECT_NE(text.find(StrFormat("InterfaceCallback: at 0x%" PRIxPTR " in %s",
                                reinterpret_cast<uintptr_t>(&HostDialog) - base, path.c_str())),
            std::string::npos)
      << text;
}

}  // namespace
