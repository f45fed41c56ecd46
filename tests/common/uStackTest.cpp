// The crash-dump writer: the file, its rotation, and the fallback to the event
// log when the file cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/uCrashDump.h"
#include "support/GTestFolders.h"

namespace fs = std::filesystem;

namespace {
using support::ReadFile;

// Gives each test its own dump file in a fresh folder. The path is set through a free function and
// would outlast the fixture, so TearDown resets it before the folder is removed.
class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<support::TTestDir>("xelo-dump");
    dump_ = dir_->Dir() / "XeloViki.stk";
    SetDumpFilePath(dump_.string());
  }
  void TearDown() override {
    SetDumpFilePath("");
    dir_.reset();
  }
  std::unique_ptr<support::TTestDir> dir_;
  fs::path dump_;
};
}  // namespace

TEST_F(DumpTest, LabelWithExceptionMessageThenTheStack) {
  std::string message, text;
  try {
    throw std::out_of_range("index 7");
  } catch (...) {
    // Has to be called inside the handler: the exception itself is not passed, so its "index 7"
    // can only come from the one being handled.
    text = DumpException(nullptr, "Initialization exception", &message);
  }
  EXPECT_EQ(message, "Initialization exception: index 7");
  // rfind with position 0 tries the start of the string alone, which makes it a "starts with"
  // test. The other tests use the same idiom.
  EXPECT_EQ(text.rfind("Initialization exception: index 7\r\n-------------------Start STACK", 0), 0u) << text;
  EXPECT_NE(text.find("-------------------END STACK------------------\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dump_), text);
}

// With neither a label nor an exception in flight, a fixed text takes the place of both, without
// the colon that otherwise joins them.
TEST_F(DumpTest, EmptyLabelOutsideAHandlerIsUnprocessedException) {
  std::string message;
  const std::string text = DumpException(nullptr, "", &message);
  EXPECT_EQ(message, "Unprocessed exception");
  EXPECT_EQ(text.rfind("Unprocessed exception\r\n", 0), 0u);
}

TEST_F(DumpTest, DumpsAreAppended) {
  DumpException(nullptr, "first");
  DumpException(nullptr, "second");
  const std::string text = ReadFile(dump_);
  EXPECT_EQ(text.rfind("first\r\n", 0), 0u);
  // The leading CRLF shows that the second label starts on a line of its own, behind the end of
  // the first dump.
  EXPECT_NE(text.find("\r\nsecond\r\n"), std::string::npos);
}

TEST_F(DumpTest, LargeFileIsMovedToTx1BeforeTheNextDump) {
  { std::ofstream(dump_, std::ios::binary) << "old"; }
  // Extends the closed 3-byte file to 25 MB without writing that much data; the braces above make
  // sure the stream is closed first.
  fs::resize_file(dump_, 25 * 1024 * 1024);
  const fs::path older = dir_->Dir() / "XeloViki.tx1";
  { std::ofstream(older, std::ios::binary) << "oldest"; }

  DumpException(nullptr, "after rotation");
  // The size identifies the file: 25 MB is the former dump, whereas "oldest" would be 6 bytes.
  EXPECT_EQ(fs::file_size(older), 25u * 1024 * 1024);  // the older .tx1 was replaced
  EXPECT_EQ(ReadFile(dump_).rfind("after rotation\r\n", 0), 0u);
}

// Rotation needs a size above kDumpRotateSize; a file of exactly that size still takes the next
// dump, and grows beyond the limit by it.
TEST_F(DumpTest, FileAtTheLimitIsNotRotated) {
  { std::ofstream(dump_, std::ios::binary) << "x"; }
  fs::resize_file(dump_, kDumpRotateSize);
  DumpException(nullptr, "kept");
  EXPECT_FALSE(fs::exists(dir_->Dir() / "XeloViki.tx1"));
  EXPECT_GT(fs::file_size(dump_), static_cast<uintmax_t>(kDumpRotateSize));
}

TEST_F(DumpTest, UnwritableFileFallsBackToEventLogAndDebugger) {
  // The parent folder does not exist and is not created, so opening the file fails on whichever
  // account the test runs.
  SetDumpFilePath((dir_->Dir() / "missing-folder" / "XeloViki.stk").string());
  ::testing::internal::CaptureStderr();
  std::string message, text;
  try {
    throw std::runtime_error("inner");
  } catch (...) {
    text = DumpException(nullptr, "XeloProgram", &message);
  }
  const std::string debugger = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "XeloProgram: inner");
  EXPECT_EQ(text.rfind("XeloProgram: inner\r\n", 0), 0u);  // the text still goes back to the caller
  EXPECT_EQ(debugger.rfind("StackDump [", 0), 0u) << debugger;
  // The reason why the file could not be written stands in front of the dump's own message, so
  // both failures can be read from one entry.
  EXPECT_NE(debugger.find("] [EXC:std::runtime_error:cannot open"), std::string::npos) << debugger;
  EXPECT_NE(debugger.find("] XeloProgram: inner"), std::string::npos) << debugger;
}

TEST_F(DumpTest, DumpsFromSeveralThreadsDoNotInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) DumpException(nullptr, "thread " + std::to_string(t));
    });
  for (auto& th : threads) th.join();
  // Every dump is whole: a label line, then its own start and end markers.
  std::istringstream in(ReadFile(dump_));
  std::string line;
  int dumps = 0;
  // Tracks whether the reader is between a start and an end marker. A label or second start inside
  // a stack, or an end without a start, means that two dumps were mixed.
  bool inStack = false;
  while (std::getline(in, line)) {
    // Lines still end in a carriage return here, which the prefix tests ignore.
    if (line.rfind("thread ", 0) == 0) {
      ASSERT_FALSE(inStack);
      ++dumps;
    } else if (line.rfind("-------------------Start", 0) == 0) {
      ASSERT_FALSE(inStack);
      inStack = true;
    } else if (line.rfind("-------------------END", 0) == 0) {
      ASSERT_TRUE(inStack);
      inStack = false;
    }
  }
  // 4 threads with 10 dumps each; fewer would mean that a dump was lost or its label torn apart.
  EXPECT_EQ(dumps, 40);
}
