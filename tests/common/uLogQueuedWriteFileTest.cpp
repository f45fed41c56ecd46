#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/uQueuedWriteFile.h"
#include "uLogTestFiles.h"

using namespace logtest;

namespace {
// 42 bytes each.
std::string Line(int i) {
  char s[64];
  std::snprintf(s, sizeof s, "line %04d ..............................\r\n", i);
  return s;
}

// After a 5-byte header, 24 lines make 1013 bytes and 25 make 1055: only the
// 25th line passes this size, however the writer happens to batch the lines.
constexpr int64_t kRotateAtLine25 = 1030;

TQueuedWriteFileOptions FastOptions() {
  TQueuedWriteFileOptions o;
  o.RetryMs = 20;
  o.ArchiveName = "M.logs.archive";
  o.ReportFailure = [](const std::string&) {};  // no error box from the tests
  return o;
}

// The reports of the writer's failures.
class TReports {
 public:
  void Attach(TQueuedWriteFileOptions& o, std::function<void()> onReport = {}) {
    o.ReportFailure = [this, onReport](const std::string& error) {
      {
        std::lock_guard<std::mutex> g(lock_);
        texts_.push_back(error);
      }
      if (onReport) onReport();
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> g(lock_);
    return texts_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> texts_;
};

// A disk that can be made full: while it is, every write is refused.
struct TDisk {
  std::atomic<bool> Full{false};
  void Attach(TQueuedWriteFileOptions& o) {
    o.FileWrite = [this](pf::TSharedAppendFile& f, const void* data, size_t size, size_t& written, std::string& error) {
      if (!Full) return f.Write(data, size, written, error);
      written = 0;
      error = "cannot write file: No space left on device";
      return false;
    };
  }
};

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
  ASSERT_EQ(Line(0).size(), 42u);
  TQueuedWriteFile w(dir / "M_1.log", kRotateAtLine25, 4096, 30, FastOptions());
  w.SetHeader("HDR\r\n");
  std::string expected = "HDR\r\n";
  for (int i = 0; i < 25; ++i) {
    w.Write(Line(i));
    expected += Line(i);
    // A file just below the size stays as it is until a line takes it over.
    if (i == 23) {
      ASSERT_TRUE(w.Sync(5000));
      EXPECT_TRUE(fs::exists(dir / "M_1_2024-01-31.log"));
    }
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
  TQueuedWriteFile w(dir / "M_1.log", kRotateAtLine25, 4096, 3, FastOptions());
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
  TQueuedWriteFile w(dir / "M_1.log", kRotateAtLine25, 4096, 30, FastOptions());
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
  // A file where the folder should be: the folder cannot be made.
  WriteFile(dir / "logs", "in the way");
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
  // Once it can, the writer makes the folder itself.
  fs::remove(folder);
  ASSERT_TRUE(w.Sync(5000));
  EXPECT_FALSE(w.WriterFailed());
  EXPECT_EQ(w.WriterError(), "");
  EXPECT_EQ(ReadFile(folder + "/M_1_2024-01-31.log"), expected);
}

TEST_F(QueuedWriteFileTest, FolderRemovedWhileRunningIsMadeAgain) {
  const std::string folder = dir / "logs";
  TReports reports;
  TQueuedWriteFileOptions o = FastOptions();
  reports.Attach(o);
  TQueuedWriteFile w(folder + "/M_1.log", 0, 4096, 30, o);
  w.SetHeader("HDR\r\n");
  w.Write(Line(0));
  ASSERT_TRUE(w.Sync(5000));
  fs::remove_all(folder);
  w.Write(Line(1));
  ASSERT_TRUE(w.Sync(5000));
  EXPECT_EQ(ReadFile(folder + "/M_1_2024-01-31.log"), "HDR\r\n" + Line(1));
  EXPECT_FALSE(w.WriterFailed());
  EXPECT_TRUE(reports.Texts().empty());
}

TEST_F(QueuedWriteFileTest, FullRingWithFailingWriterReportsOnceAndLosesNothingWithinTheWaitLimit) {
  TDisk disk;
  disk.Full = true;
  TReports reports;
  TQueuedWriteFileOptions o = FastOptions();
  o.WaitLimitMs = 20000;
  disk.Attach(o);
  // The user frees the disk after the report; the ring fills meanwhile.
  reports.Attach(o, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    disk.Full = false;
  });
  TQueuedWriteFile w(dir / "M_1.log", 0, 128, 30, o);
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += Line(i);
  auto producer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 50; ++i) w.Write(Line(i));
  });
  ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(w.Sync(5000));
  EXPECT_EQ(reports.Texts(), std::vector<std::string>{"cannot write file: No space left on device"});
  // The header the full disk refused is written once the disk has room.
  EXPECT_EQ(ReadFile(dir / "M_1_2024-01-31.log"), "\xEF\xBB\xBF" + expected);
}

// A file that cannot be written for longer than the wait limit: the lines
// that do not fit are dropped without holding the caller up, the user hears
// of it once, and the first line after the recovery says what was lost.
struct TLossCase {
  const char* Name;
  std::function<void(const std::string&folder, TDisk&)> Fail, Mend;
  const char* Error;
  bool FirstLineKept;  // the line written before the fault is still in the file
};

TEST_F(QueuedWriteFileTest, LinesPastTheWaitLimitAreDroppedAndToldOfLater) {
  const TLossCase cases[] = {
      {"full disk", [](const std::string&, TDisk& d) { d.Full = true; },
       [](const std::string&, TDisk& d) { d.Full = false; }, "No space left on device", true},
      {"folder replaced by a file",
       [](const std::string& f, TDisk&) {
         fs::remove_all(f);
         WriteFile(f, "in the way");
       },
       [](const std::string& f, TDisk&) { fs::remove(f); }, "cannot create file", false},
  };
  for (const TLossCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = dir / c.Name;
    TDisk disk;
    TReports reports;
    TQueuedWriteFileOptions o = FastOptions();
    o.WaitLimitMs = 100;
    disk.Attach(o);
    reports.Attach(o);
    clock.Set(At(2024, 1, 31, 15, 30, 0));
    TQueuedWriteFile w(folder + "/M_1.log", 0, 1024, 30, o);
    w.SetHeader("HDR\r\n");
    w.Write(Line(0));
    ASSERT_TRUE(w.Sync(5000));

    c.Fail(folder, disk);
    // 24 lines of 42 bytes fill the ring (1008 of 1023 bytes); the rest is
    // lost, the last of it 2.5 s later.
    auto producer = std::async(std::launch::async, [&] {
      for (int i = 1; i < 60; ++i) {
        if (i == 59) clock.Advance(2500);
        w.Write(Line(i));
      }
    });
    ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(WaitFor([&] { return w.WriterFailed(); }));
    const std::string error = w.WriterError();
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;

    c.Mend(folder, disk);
    ASSERT_TRUE(WaitFor([&] { return !w.WriterFailed() && w.Sync(10); }));
    clock.Advance(500);
    w.Write(Line(60));
    ASSERT_TRUE(w.Sync(5000));

    std::string expected = "HDR\r\n";
    if (c.FirstLineKept) expected += Line(0);
    for (int i = 1; i <= 24; ++i) expected += Line(i);
    expected += "log writer: 35 lines (1470 bytes) lost from 2024.01.31 15:30:00.000 to 2024.01.31 15:30:02.500: " +
                error + "\r\n" + Line(60);
    EXPECT_EQ(ReadFile(folder + "/M_1_2024-01-31.log"), expected);
    EXPECT_EQ(reports.Texts(), std::vector<std::string>{error});
  }
}

TEST_F(QueuedWriteFileTest, LossOfACutLineIsToldOnALineOfItsOwnByTheLastFlush) {
  TDisk disk;
  TQueuedWriteFileOptions o = FastOptions();
  o.WaitLimitMs = 50;
  disk.Attach(o);
  const std::string longLine = std::string(598, 'x') + "\r\n";
  std::string error;
  {
    TQueuedWriteFile w(dir / "M_1.log", 0, 256, 30, o);
    w.SetHeader("HDR\r\n");
    w.Write(Line(0));
    ASSERT_TRUE(w.Sync(5000));
    disk.Full = true;
    // Longer than the ring: it goes in as room appears, 255 bytes of it
    // before the wait limit passes.
    w.Write(longLine);
    ASSERT_TRUE(WaitFor([&] { return w.WriterFailed(); }));
    error = w.WriterError();
    disk.Full = false;
    ASSERT_TRUE(WaitFor([&] { return !w.WriterFailed() && w.Sync(10); }));
  }
  EXPECT_EQ(ReadFile(dir / "M_1_2024-01-31.log"),
            "HDR\r\n" + Line(0) + longLine.substr(0, 255) +
                "\r\nlog writer: 1 lines (345 bytes) lost from 2024.01.31 15:30:00.000 to 2024.01.31 15:30:00.000: " +
                error + "\r\n");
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

namespace {
// Runs `body` in a child process that ends the way a process does: with
// _exit, whatever threads are still there. Its exit status, or -1 when it
// did not end within a minute (it is then killed).
int RunInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (pid < 0) return -1;
  int status = 0;
  for (int waited = 0; waited < 60000; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}
}  // namespace

// Every way the writer ends (destroy, unload, the end of the process, the
// end of the process while a stopped thread holds the ring's lock): the line
// written last reaches the file exactly once, and destroy returns within the
// wait that end allows it. Child exit codes: 0 good, 2 destroy took too long,
// 3 the first line was not written, 4 no thread got stuck in the lock.
TEST_F(QueuedWriteFileTest, EveryEndWritesTheLastLineOnceAndDestroyReturnsWithinItsWait) {
  using pf::TFinalization;
  const std::string wide = std::string(38, 'x') + "\r\n";
  struct TCase {
    const char* Name;
    TFinalization End;
    bool LockHeld;
    std::string Expected;
  };
  const TCase cases[] = {
      {"destroy", TFinalization::None, false, "first\r\nlast\r\n"},
      {"unload", TFinalization::Unload, false, "first\r\nlast\r\n"},
      {"process exit", TFinalization::ProcessExit, false, "first\r\nlast\r\n"},
      // The line the stuck thread was queueing never arrives; the lines
      // before it and the last one do.
      {"process exit, ring lock held", TFinalization::ProcessExit, true, "first\r\n" + wide + "last\r\n"},
  };
  constexpr int kStopWaitMs = 3000, kExitWaitMs = 300;
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "E" + std::to_string(++index) + ".log";
    const int status = RunInChild([&] {
      std::atomic<TFinalization> end{TFinalization::None};
      std::mutex gate;
      std::condition_variable gateCv;
      bool stall = false, stalled = false;
      std::promise<void> inside;
      TQueuedWriteFileOptions o = FastOptions();
      o.StopWaitMs = kStopWaitMs;
      o.ExitWaitMs = kExitWaitMs;
      o.WaitLimitMs = 0;
      o.Finalization = [&] { return end.load(); };
      // A file that can be made to hang, so that the ring fills and drops.
      o.FileWrite = [&](pf::TSharedAppendFile& f, const void* data, size_t size, size_t& written, std::string& error) {
        std::unique_lock<std::mutex> g(gate);
        stalled = stall;
        gateCv.notify_all();
        gateCv.wait(g, [&] { return !stall; });
        return f.Write(data, size, written, error);
      };
      // The thread that tells of the loss stops for good inside the ring's
      // lock, as a thread the system stops at the end of the process may.
      o.LossLine = [&](const TQueuedWriteFileLoss&) -> std::string {
        inside.set_value();
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      };
      auto w = std::make_unique<TQueuedWriteFile>(dir / name, 0, 64, 30, o);
      w->Write("first\r\n");
      if (!w->Sync(5000)) return 3;
      if (c.LockHeld) {
        {
          std::lock_guard<std::mutex> g(gate);
          stall = true;
        }
        w->Write(wide);  // taken by the writer, which then hangs in the file
        {
          std::unique_lock<std::mutex> g(gate);
          gateCv.wait(g, [&] { return stalled; });
        }
        w->Write(wide);  // no room and no wait: dropped
        {
          std::lock_guard<std::mutex> g(gate);
          stall = false;
        }
        gateCv.notify_all();
        if (!w->Sync(5000)) return 3;
        std::thread([&] { w->Write("resumed\r\n"); }).detach();
        if (inside.get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) return 4;
      }
      end = c.End;
      w->Write("last\r\n");
      const auto started = std::chrono::steady_clock::now();
      w.reset();
      const int waitMs = c.End == TFinalization::ProcessExit ? kExitWaitMs : kStopWaitMs;
      return std::chrono::steady_clock::now() - started < std::chrono::milliseconds(waitMs) ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(dir / ("E" + std::to_string(index) + "_2024-01-31.log")), "\xEF\xBB\xBF" + c.Expected);
  }
}
