#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/uQueuedWriteFile.h"
#include "uLogTestFiles.h"

using namespace logtest;

namespace {
// 40 bytes each, so 25 lines after a 5-byte header pass 1000 bytes only
// with the last one.
std::string Line(int i) {
  char s[64];
  std::snprintf(s, sizeof s, "line %04d ..............................\r\n", i);
  return s;
}

TQueuedWriteFileOptions FastOptions() {
  TQueuedWriteFileOptions o;
  o.RetryMs = 20;
  o.ArchiveName = "M.logs.archive";
  return o;
}

bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

class QueuedWriteFileTest : public ::testing::Test {
 protected:
  std::string Archive(const std::string& name) const { return dir / ("M.logs.archive/" + name); }

  TTempDir dir;
  TFakeClock clock{At(2024, 1, 31, 15, 30, 0)};
};
}  // namespace

TEST_F(QueuedWriteFileTest, FileAboveRotateSizeGetsTimeStampedNameAndIsArchived) {
  TQueuedWriteFile w(dir / "M_1.log", 1000, 4096, 30, FastOptions());
  w.SetHeader("HDR\r\n");
  std::string expected = "HDR\r\n";
  for (int i = 0; i < 25; ++i) {
    w.Write(Line(i));
    expected += Line(i);
  }
  ASSERT_TRUE(w.Sync(5000));
  EXPECT_FALSE(fs::exists(dir / "M_1_2024-01-31.log"));
  EXPECT_FALSE(fs::exists(dir / "M_1_2024-01-31_153000.log"));
  const TZipView z = ReadZip(Archive("M_1_2024-01-31_153000.log.zip"));
  EXPECT_TRUE(z.Ok);
  EXPECT_EQ(z.Names, std::vector<std::string>{"M_1_2024-01-31_153000.log"});
  EXPECT_EQ(z.Content, expected);

  // The next line starts a new daily file with the header.
  clock.Advance(1000);
  w.Write("next\r\n");
  ASSERT_TRUE(w.Sync(5000));
  EXPECT_EQ(ReadFile(dir / "M_1_2024-01-31.log"), "HDR\r\nnext\r\n");
  EXPECT_FALSE(w.WriterFailed());
}

TEST_F(QueuedWriteFileTest, BatchLargerThanRotateSizeContinuesInNextFile) {
  // A small ring makes the writer take the batch in pieces; what is queued
  // when the file rotates must reach the next file without another write.
  TQueuedWriteFile w(dir / "M_1.log", 1000, 256, 30, FastOptions());
  w.SetHeader("HDR\r\n");
  std::string all;
  for (int i = 0; i < 40; ++i) all += Line(i);
  w.Write(all);
  ASSERT_TRUE(w.Sync(5000));
  const std::string rotated = ReadZip(Archive("M_1_2024-01-31_153000.log.zip")).Content;
  const std::string daily = ReadFile(dir / "M_1_2024-01-31.log");
  ASSERT_EQ(rotated.compare(0, 5, "HDR\r\n"), 0);
  ASSERT_EQ(daily.compare(0, 5, "HDR\r\n"), 0);
  EXPECT_GT(rotated.size(), 1000u);
  EXPECT_EQ(rotated.substr(5) + daily.substr(5), all);
}

TEST_F(QueuedWriteFileTest, KeepsOnlyRotateCountNewestArchives) {
  TQueuedWriteFile w(dir / "M_1.log", 1000, 4096, 3, FastOptions());
  w.SetHeader("HDR\r\n");
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 25; ++i) w.Write(Line(i));
    ASSERT_TRUE(w.Sync(5000));
    clock.Advance(1000);
  }
  EXPECT_EQ(ListDir(dir / "M.logs.archive"),
            (std::vector<std::string>{"M_1_2024-01-31_153002.log.zip", "M_1_2024-01-31_153003.log.zip",
                                      "M_1_2024-01-31_153004.log.zip"}));
}

TEST_F(QueuedWriteFileTest, RotationInTheSameSecondKeepsTheEarlierArchive) {
  fs::create_directories(dir / "M.logs.archive");
  WriteFile(Archive("M_1_2024-01-31_153000.log.zip"), "earlier");
  TQueuedWriteFile w(dir / "M_1.log", 1000, 4096, 30, FastOptions());
  w.SetHeader("HDR\r\n");
  std::string expected = "HDR\r\n";
  for (int i = 0; i < 25; ++i) {
    w.Write(Line(i));
    expected += Line(i);
  }
  ASSERT_TRUE(WaitFor([&] { return w.WriterFailed(); }));
  EXPECT_NE(w.WriterError().find("exists"), std::string::npos) << w.WriterError();
  // The file stays under its daily name and rotates with the next write.
  clock.Advance(1000);
  w.Write("more\r\n");
  ASSERT_TRUE(w.Sync(5000));
  EXPECT_EQ(ReadFile(Archive("M_1_2024-01-31_153000.log.zip")), "earlier");
  const TZipView z = ReadZip(Archive("M_1_2024-01-31_153001.log.zip"));
  EXPECT_TRUE(z.Ok);
  EXPECT_EQ(z.Content, expected + "more\r\n");
  EXPECT_FALSE(w.WriterFailed());
}

TEST_F(QueuedWriteFileTest, OnlyThisLogsDatedFilesAreArchived) {
  // A log without instance number shares the prefix with instance logs.
  WriteFile(dir / "M_2024-01-30.log", "mine");
  WriteFile(dir / "M_1_2024-01-30.log", "instance 1");
  WriteFile(dir / "M_notes.log", "notes");
  {
    TQueuedWriteFile w(dir / "M.log", 0, 4096, 30, FastOptions());
    w.Write("x\r\n");
  }
  EXPECT_EQ(ListDir(dir / "M.logs.archive"), std::vector<std::string>{"M_2024-01-30.log.zip"});
  EXPECT_TRUE(fs::exists(dir / "M_1_2024-01-30.log"));
  EXPECT_TRUE(fs::exists(dir / "M_notes.log"));
  EXPECT_FALSE(fs::exists(dir / "M_2024-01-30.log"));
}

TEST_F(QueuedWriteFileTest, FailingWriterKeepsLinesAndRecovers) {
  const std::string folder = dir / "logs";
  TQueuedWriteFile w(folder + "/M_1.log", 0, 4096, 30, FastOptions());
  w.SetHeader("HDR\r\n");
  std::string expected = "HDR\r\n";
  for (int i = 0; i < 10; ++i) {
    w.Write(Line(i));
    expected += Line(i);
  }
  ASSERT_TRUE(WaitFor([&] { return w.WriterFailed(); }));
  EXPECT_NE(w.WriterError().find("cannot create file"), std::string::npos) << w.WriterError();
  EXPECT_FALSE(w.Sync(50));
  for (int i = 10; i < 20; ++i) {
    w.Write(Line(i));
    expected += Line(i);
  }
  fs::create_directories(folder);
  ASSERT_TRUE(w.Sync(5000));
  EXPECT_FALSE(w.WriterFailed());
  EXPECT_EQ(w.WriterError(), "");
  EXPECT_EQ(ReadFile(folder + "/M_1_2024-01-31.log"), expected);
}

TEST_F(QueuedWriteFileTest, FullRingWithFailingWriterReportsAndWaitsWithoutLosingLines) {
  const std::string folder = dir / "logs";
  std::atomic<int> reports{0};
  TQueuedWriteFileOptions o = FastOptions();
  o.ReportFailure = [&](const std::string& error) {
    EXPECT_NE(error.find("cannot create file"), std::string::npos) << error;
    // The user frees the disk and confirms the box.
    if (reports++ == 2) fs::create_directories(folder);
  };
  TQueuedWriteFile w(folder + "/M_1.log", 0, 128, 30, o);
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += Line(i);
  auto producer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 50; ++i) w.Write(Line(i));
  });
  ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(w.Sync(5000));
  EXPECT_GE(reports.load(), 3);
  EXPECT_EQ(ReadFile(folder + "/M_1_2024-01-31.log"), "\xEF\xBB\xBF" + expected);
}

TEST_F(QueuedWriteFileTest, DestroyWritesEverythingQueued) {
  std::string expected = "\xEF\xBB\xBF";
  {
    TQueuedWriteFile w(dir / "M_1.log", 0, 1024, 30, FastOptions());
    for (int i = 0; i < 500; ++i) {
      w.Write(Line(i));
      expected += Line(i);
    }
  }
  EXPECT_EQ(ReadFile(dir / "M_1_2024-01-31.log"), expected);
}

TEST_F(QueuedWriteFileTest, DestroyLeavesAStuckWriterBehindAfterStopWait) {
  // The writer hangs while building the header of a new file; destroy gives
  // up after StopWaitMs and the writer finishes later on its own state.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  TQueuedWriteFileOptions o = FastOptions();
  o.StopWaitMs = 100;
  const auto started = std::chrono::steady_clock::now();
  {
    TQueuedWriteFile w(dir / "M_1.log", 0, 4096, 30, o);
    w.SetHeaderSource([released] {
      released.wait();
      return std::string("HDR\r\n");
    });
    w.Write("queued\r\n");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  release->set_value();
  ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "M_1_2024-01-31.log") == "HDR\r\nqueued\r\n"; }));
  // Give the left-behind thread time to leave before the folder goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
