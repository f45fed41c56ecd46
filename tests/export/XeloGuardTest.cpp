// An exception that escapes an exported function's body is dumped with a
// stack walk into the ".stk" file and raised again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/uCrashDump.h"
#include "export/XeloGuard.h"
#include "support/Files.h"

namespace fs = std::filesystem;

namespace {
using support::ReadFile;

// Checks XeloGuarded from both ends: what the caller catches and what is left on disk. The fixture
// aims SetDumpFilePath at a file in a temporary folder and resets the path afterwards. The folder
// is a member, so it exists before SetUp runs and outlives TearDown. Each test then runs a small
// body through the guard and reads, or misses, the dump file.
class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dump_ = dir_.File("xelo-guard.stk");
    SetDumpFilePath(dump_.string());
  }
  void TearDown() override { SetDumpFilePath(""); }
  support::TTempDir dir_{"xelo-guard"};
  fs::path dump_;
};

[[gnu::noinline]] int ThrowingBody(TInstanceCall&) { throw std::runtime_error("boom"); }
}  // namespace

TEST_F(GuardTest, EscapingExceptionIsDumpedAndRaisedAgain) {
  EXPECT_THROW(XeloGuarded("XeloGetStatus", TGuardLog::Instance, ThrowingBody), std::runtime_error);
  const std::string text = ReadFile(dump_);
  ASSERT_FALSE(text.empty());
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("XeloGetStatus: boom\r\n", 0), 0u) << text;
  const size_t start = text.find("-------------------Start STACK------------------\r\n");
  const size_t end = text.find("-------------------END STACK------------------\r\n");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  ASSERT_LT(start, end);

  // Every frame line: module-relative offset, ".", the module's path; at
  // least one of them in this test program.
  std::istringstream lines(text.substr(start, end - start));
  std::string line;
  // Drops the start marker, so the loop sees frame lines only.
  std::getline(lines, line);
  // getline removes only the line feed, so the carriage return stays and the pattern asks for it.
  const std::regex frame("^[0-9A-F]{8,16}\\.(.*)\r$");
  const std::string self = fs::canonical("/proc/self/exe").filename().string();
  int frames = 0, inSelf = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, frame)) << line;
    ++frames;
    if (m[1].str().find(self) != std::string::npos) ++inSelf;
  }
  EXPECT_GE(frames, 3);
  EXPECT_GE(inSelf, 1);
}

TEST_F(GuardTest, BodyWithoutExceptionLeavesNoDump) {
  EXPECT_EQ(XeloGuarded("XeloGetStatus", TGuardLog::Instance, [](TInstanceCall&) { return 42; }), 42);
  EXPECT_FALSE(fs::exists(dump_));
}

TEST_F(GuardTest, NonStandardExceptionIsRaisedAgainUnchanged) {
  try {
    XeloGuarded("XeloProgram", TGuardLog::None, [](TInstanceCall&) -> int { throw 17; });
    FAIL() << "nothing was raised";
  } catch (int v) {
    EXPECT_EQ(v, 17);
  }
  // An int carries no message text, so only the label is compared.
  EXPECT_EQ(ReadFile(dump_).rfind("XeloProgram: ", 0), 0u);
}
