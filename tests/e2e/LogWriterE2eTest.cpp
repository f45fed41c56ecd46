// A log that cannot be written must never hold the till up: the driver's
// calls go on while the logs folder is gone or the disk is full, and the log
// says afterwards what it lost.
#include <atomic>
#include <future>

#include "E2eFixture.h"
#include "common/uLog.h"
#include "common/uQueuedWriteFile.h"

using e2e::TE2eTest;

namespace {
namespace fs = std::filesystem;

constexpr const char* kFullDisk = "cannot write file: No space left on device";

struct TLogFault {
  const char* Name;
  // Breaks and mends the log's folder or disk.
  std::function<void(const fs::path&logs, std::atomic<bool>&diskFull)> Break, Mend;
  bool Lossy;  // the ring fills while broken: lines are dropped and told of
};

class LogWriterE2e : public TE2eTest, public ::testing::WithParamInterface<TLogFault> {
 protected:
  void SetUp() override {
    TE2eTest::SetUp();
    // A ring that a few calls fill, a short wait for room, and a disk the
    // test can fill; taken by the instance's log at Init.
    TLog::SetWriterOverride([this](size_t& bufferSize, TQueuedWriteFileOptions& o) {
      bufferSize = 4096;
      // Long enough for a writer that is only slow on a loaded machine.
      o.WaitLimitMs = 2000;
      o.RetryMs = 50;
      o.ReportFailure = [this](const std::string& error) {
        std::lock_guard<std::mutex> g(reportLock_);
        reports_.push_back(error);
      };
      o.FileWrite = [this](pf::TSharedAppendFile& f, const void* data, size_t size, size_t& written,
                           std::string& error) {
        if (!diskFull_) return f.Write(data, size, written, error);
        written = 0;
        error = kFullDisk;
        return false;
      };
    });
  }
  void TearDown() override {
    TE2eTest::TearDown();
    TLog::SetWriterOverride(nullptr);
  }

  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> g(reportLock_);
    return reports_;
  }
  // XeloGetStatus with every field, so that each call logs a good deal.
  int32_t Status() {
    XeloStatus st = NewStatus();
    return XeloGetStatus(Number, &st, static_cast<int32_t>(0xFFFFFFFFu));
  }

  std::atomic<bool> diskFull_{false};

 private:
  std::mutex reportLock_;
  std::vector<std::string> reports_;
};

TEST_P(LogWriterE2e, CallsGoOnWhileTheLogCannotBeWrittenAndTheLogCatchesUp) {
  const TLogFault& f = GetParam();
  StartIdle();
  ASSERT_TRUE(LogHas("exit Xelo.Init"));
  const size_t before = LogText().size();
  ASSERT_GT(before, 0u);

  f.Break(LogsDir, diskFull_);
  // Far more than the ring holds: every call must still return with its
  // result, without waiting for the log.
  auto calls = std::async(std::launch::async, [&] {
    int failed = 0;
    for (int i = 0; i < 20; ++i) failed += Status() != 0;
    return failed;
  });
  if (calls.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    // Mended by hand, so that the calls can end and the test with them.
    diskFull_ = false;
    if (fs::is_regular_file(LogsDir)) fs::remove(LogsDir);
    fs::create_directories(LogsDir);
    FAIL() << "a call hung on the log";
  }
  EXPECT_EQ(calls.get(), 0);

  f.Mend(LogsDir, diskFull_);
  // Lines go on being dropped until the writer's next try has emptied the
  // ring; a call after that is logged again.
  const auto caughtUp = [&] {
    const std::string text = LogText();
    const size_t loss = text.find("[WRN]  log writer: ");
    if (!f.Lossy) return LogCount("exit Xelo.GetStatus") == 21;
    return loss != std::string::npos && text.find("exit Xelo.GetStatus", loss) != std::string::npos;
  };
  bool logged = false;
  for (int i = 0; i < 20 && !logged; ++i) {
    XeloStatus st = NewStatus();
    ASSERT_EQ(XeloGetStatus(Number, &st, 0x100), 0) << LastMessage();
    for (int wait = 0; wait < 50 && !(logged = caughtUp()); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(logged);
  Done();

  const std::string text = LogText();
  const size_t loss = text.find("[WRN]  log writer: ");
  if (!f.Lossy) {
    EXPECT_EQ(loss, std::string::npos) << text.substr(loss);
    EXPECT_EQ(LogCount("exit Xelo.GetStatus"), 21u);
    EXPECT_TRUE(Reports().empty());
    return;
  }
  ASSERT_NE(loss, std::string::npos);
  const std::string lossLine = text.substr(loss, text.find('\n', loss) - loss);
  EXPECT_NE(lossLine.find(" lines ("), std::string::npos) << lossLine;
  EXPECT_NE(lossLine.find(" bytes) lost from "), std::string::npos) << lossLine;
  // The last call was logged after the loss was told, and the instance's
  // stop after it.
  EXPECT_NE(text.find("exit Xelo.GetStatus", loss), std::string::npos);
  EXPECT_NE(text.find("XeloDone() Stop driver", loss), std::string::npos);
  EXPECT_LT(LogCount("exit Xelo.GetStatus"), 20u);
  const std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(lossLine.find(reports[0]), std::string::npos) << lossLine;
}

INSTANTIATE_TEST_SUITE_P(Faults, LogWriterE2e,
                         ::testing::Values(
                             // Removed: the writer makes the folder again and loses nothing.
                             TLogFault{"FolderRemoved",
                                       [](const fs::path& logs, std::atomic<bool>&) { fs::remove_all(logs); },
                                       [](const fs::path&, std::atomic<bool>&) {}, false},
                             // Removed, and a file of that name in its way until mended.
                             TLogFault{"FolderReplacedByAFile",
                                       [](const fs::path& logs, std::atomic<bool>&) {
                                         fs::remove_all(logs);
                                         std::ofstream(logs) << "in the way";
                                       },
                                       [](const fs::path& logs, std::atomic<bool>&) { fs::remove(logs); }, true},
                             TLogFault{"DiskFull", [](const fs::path&, std::atomic<bool>& full) { full = true; },
                                       [](const fs::path&, std::atomic<bool>& full) { full = false; }, true}),
                         [](const ::testing::TestParamInfo<TLogFault>& i) { return std::string(i.param.Name); });

}  // namespace
