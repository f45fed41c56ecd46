/*
 * Drives a real TLog in a temporary folder under a clock that stands still until a test sets it,
 * then reads the log files and zip archives back and compares them with literal text. Lines pass
 * from the log through a queued writer to the file, so a test has to call Sync or destroy the log
 * before it reads. Because time is fixed, the stamps, the dates in file names and the day change
 * are exact. The helpers at the top rebuild the expected file names and header independently of
 * the logger.
 */
#include "common/uLog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/uCommon.h"
#include "common/uQueuedWriteFile.h"
#include "platform/pfFiles.h"
#include "uLogTestFiles.h"

using namespace logtest;

namespace {
const std::string kBom = "\xEF\xBB\xBF";
// 100 * 1024 * 1024, the smallest rotate size that is accepted unchanged. Passing it with a count
// of 30 and a level of at least 3 keeps "increased to minimum" lines out of the init block, which
// the exact comparisons rely on.
constexpr int64_t kMinSize = 104857600;

// The module's bare name without extension: the start of every log name.
std::string ModuleStem() {
  std::string bare = pf::BareFileName(ModuleFileName());
  const size_t dot = bare.find_last_of('.');
  return dot == std::string::npos ? bare : bare.substr(0, dot);
}

// The block brings its own line ends. As its last line already closes with CRLF, the CRLF in front
// of the dashes shows up as an empty line before the "leave" marker.
std::string Header(const std::string& block) {
  return kBom + "\r\n++++++++++++ copy of init block enter { " + std::string(38, '+') + "\r\n\r\n" + block +
         "\r\n------------ copy of init block leave } " + std::string(38, '-') + "\r\n\r\n";
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Members are destroyed in reverse order: the real clock comes back first, then the folder goes.
// Logs are locals of the test bodies, so they are closed before either of these happens.
class LogTest : public ::testing::Test {
 protected:
  // With number 1 and date 2024-01-31 this gives the stem followed by "_1_2024-01-31.log". The
  // date has to match the fake clock, not the day on which the test runs.
  std::string Daily(int number, const std::string& date) const {
    return dir / (ModuleStem() + "_" + std::to_string(number) + "_" + date + ".log");
  }
  std::string ArchiveFolder() const { return dir / (ModuleStem() + ".logs.archive"); }

  TTempDir dir;
  TFakeClock clock{At(2024, 1, 31, 10, 20, 30, 456)};
};
}  // namespace

TEST(LogLevelTagTest, TagsOfEveryLevel) {
  const std::pair<int, const char*> cases[] = {{-3, "UNK"}, {-2, "WRN"}, {-1, "ALW"}, {0, "ERR"},
                                               {1, "EXP"},  {2, "DEV"},  {3, "SER"},  {4, "PHY"},
                                               {5, "TLK"},  {6, "OSF"},  {7, "UNK"}};
  for (const auto& [level, tag] : cases) EXPECT_STREQ(LogLevelTag(level), tag) << level;
}

TEST_F(LogTest, LineLayoutPerLevel) {
  {
    // The inner scope matters: there is no Sync here, so it is the log's destructor that gets the
    // queued lines into the file before ReadFile runs.
    TLog log(1, dir.Path(), 30, kMinSize, 6);
    log.EndInitBlock();
    for (int level = -2; level <= 6; ++level) log.Log(level, "text");
  }
  // One blank after the tag, then 2 * max(level, 0) + 1 blanks of indent.
  const char* const tails[] = {
      "[WRN]  text",       "[ALW]  text",         "[ERR]  text",           "[EXP]    text",           "[DEV]      text",
      "[SER]        text", "[PHY]          text", "[TLK]            text", "[OSF]              text",
  };
  std::string expected = kBom;  // nothing was captured, so the header is the mark alone
  // Level 2, for example, has 1 + (2 * 2 + 1) = 6 blanks between "[DEV]" and the text, while all
  // levels up to 0 have 2.
  for (const char* tail : tails) expected += std::string("2024.01.31 10:20:30.456 ") + tail + "\r\n";
  EXPECT_EQ(ReadFile(Daily(1, "2024-01-31")), expected);
}

// Until EndInitBlock the log accepts levels up to 5 although 3 is configured; afterwards the
// configured level decides. Level 6 stays out in both phases here.
TEST_F(LogTest, FiltersAtConfiguredLevelAfterInitBlock) {
  TLog log(1, dir.Path(), 30, kMinSize, 3);
  EXPECT_TRUE(log.Enabled(5));
  EXPECT_FALSE(log.Enabled(6));
  log.Log(5, "tlk during init");
  log.Log(6, "osf during init");
  log.Log(3, "ser during init");
  log.EndInitBlock();
  EXPECT_TRUE(log.Enabled(3));
  EXPECT_FALSE(log.Enabled(4));
  EXPECT_TRUE(log.Enabled(-2));
  log.Log(3, "ser after init");
  log.Log(4, "phy after init");
  log.Log(5, "tlk after init");
  log.Logf(-2, "wrn %d", 7);
  ASSERT_TRUE(log.Sync());
  const std::string text = ReadFile(Daily(1, "2024-01-31"));
  // Cuts the header off, since a line copied into it would otherwise satisfy the checks for lines
  // in the body. If the marker is absent, substr throws and the test fails. The lines filtered
  // after init are searched in the whole text instead.
  const std::string body = text.substr(text.find("leave }"));
  EXPECT_NE(body.find("[TLK]            tlk during init\r\n"), std::string::npos);
  EXPECT_NE(body.find("[SER]        ser during init\r\n"), std::string::npos);
  EXPECT_EQ(body.find("osf during init"), std::string::npos);
  EXPECT_NE(body.find("[SER]        ser after init\r\n"), std::string::npos);
  EXPECT_NE(body.find("[WRN]  wrn 7\r\n"), std::string::npos);
  EXPECT_EQ(text.find("phy after init"), std::string::npos);
  EXPECT_EQ(text.find("tlk after init"), std::string::npos);
}

TEST_F(LogTest, HeaderInEveryNewFileAndMidnightArchivesThePreviousDay) {
  clock.Set(At(2024, 1, 31, 23, 59, 58, 0));
  const std::string l1 = "2024.01.31 23:59:58.000 [ALW]  start banner\r\n";
  const std::string l2 = "2024.01.31 23:59:58.000 [DEV]      init detail\r\n";
  const std::string l3 = "2024.01.31 23:59:58.000 [EXP]    day one\r\n";
  const std::string l4 = "2024.02.01 00:00:01.000 [EXP]    day two\r\n";
  std::string firstDay;
  {
    TLog log(1, dir.Path(), 30, kMinSize, 5);
    log.Log(llAlways, "start banner");
    // Forces the first file into existence while the captured block holds just l1. Without this
    // wait the header could already contain l2, and the exact comparison below would depend on
    // thread timing.
    ASSERT_TRUE(log.Sync());
    log.Log(llDetail, "init detail");
    log.EndInitBlock();
    log.Log(llCall, "day one");
    ASSERT_TRUE(log.Sync());
    EXPECT_EQ(log.FileName(), Daily(1, "2024-01-31"));
    firstDay = ReadFile(Daily(1, "2024-01-31"));
    // The first file holds the block captured when it was created.
    EXPECT_EQ(firstDay, Header(l1) + l1 + l2 + l3);

    // Three seconds later by the clock, but on a new date. The next line therefore has to open a
    // new file and send the old one to the archive.
    clock.Set(At(2024, 2, 1, 0, 0, 1, 0));
    log.Log(llCall, "day two");
    ASSERT_TRUE(log.Sync());
    EXPECT_EQ(log.FileName(), Daily(1, "2024-02-01"));
  }
  // By now the block is complete with l1 and l2. l3 is missing from it because it was logged after
  // EndInitBlock.
  EXPECT_EQ(ReadFile(Daily(1, "2024-02-01")), Header(l1 + l2) + l4);
  // Checked after the log is destroyed, so the archiving of the first day has finished by then.
  EXPECT_FALSE(fs::exists(Daily(1, "2024-01-31")));
  const std::string zipName = ModuleStem() + "_1_2024-01-31.log";
  const TZipView z = ReadZip(ArchiveFolder() + "/" + zipName + ".zip");
  EXPECT_TRUE(z.Ok);
  EXPECT_EQ(z.Names, std::vector<std::string>{zipName});
  EXPECT_EQ(z.Method, 8);
  EXPECT_EQ(z.Content, firstDay);
}

TEST_F(LogTest, RestartOnTheSameDayAppendsWithoutHeader) {
  {
    TLog log(1, dir.Path(), 30, kMinSize, 5);
    log.Log(llAlways, "first run");
  }
  {
    TLog log(1, dir.Path(), 30, kMinSize, 5);
    log.Log(llAlways, "second run");
  }
  const std::string text = ReadFile(Daily(1, "2024-01-31"));
  // Both runs log during their init phase, so a second header would show up here as a count of 2.
  EXPECT_EQ(Count(text, "enter {"), 1u);
  EXPECT_EQ(Count(text, kBom), 1u);
  // "second run" has 10 characters and CRLF adds 2, hence the last 12.
  EXPECT_EQ(text.substr(text.size() - 12), "second run\r\n");
}

TEST_F(LogTest, SettingsBelowMinimumAreRaisedAndLoggedIntoInitBlock) {
  struct TCase {
    int32_t level, count;
    int64_t size;
    int32_t effectiveLevel;
    std::vector<std::string> lines;
  };
  const std::string p = "[ALW]  settings parameter ";
  const TCase cases[] = {
      {1,
       10,
       5 * 1024 * 1024,
       3,
       {p + "LogLevel value 1 increased to minimum value 3",
        p + "LogRotateSize value 5242880 increased to minimum value 104857600",
        p + "LogRotateCount value 10 increased to minimum value 30"}},
      // 100 megabytes converted by the caller is exactly the minimum.
      {5, 10, 100LL * 1024 * 1024, 5, {p + "LogRotateCount value 10 increased to minimum value 30"}},
      {3, 30, kMinSize, 3, {}},
  };
  // Gives each case its own file names, as all of them share one folder and the same two dates.
  int number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(number);
    // The case before left the clock on 1 February; without going back, its day change would not
    // happen again.
    clock.Set(At(2024, 1, 31, 10, 0, 0));
    {
      TLog log(number, dir.Path(), c.count, c.size, c.level);
      EXPECT_EQ(log.Level(), c.effectiveLevel);
      log.EndInitBlock();
      // The settings lines must be on disk under 31 January before the clock moves on.
      ASSERT_TRUE(log.Sync());
      // A file of a later day shows the whole init block in its header.
      clock.Set(At(2024, 2, 1, 10, 0, 0));
      log.Log(llAlways, "next day");
    }
    const std::string first =
        ReadZip(ArchiveFolder() + "/" + ModuleStem() + "_" + std::to_string(number) + "_2024-01-31.log.zip").Content;
    const std::string text = ReadFile(Daily(number, "2024-02-01"));
    // The body of the second day holds just "next day", so these hits come from the header, one
    // per raised setting.
    EXPECT_EQ(Count(text, "increased to minimum value"), c.lines.size());
    const size_t leave = text.find("leave }");
    for (const std::string& line : c.lines) {
      // A line that is absent makes find return npos, the largest size_t, so the comparison fails
      // for it as well.
      EXPECT_LT(text.find("2024.01.31 10:00:00.000 " + line + "\r\n"), leave) << line;
      // In the body of the first file (and possibly in its header too).
      EXPECT_GT(first.rfind(line + "\r\n"), first.find("leave }")) << line;
    }
    ++number;
  }
}

TEST_F(LogTest, InitBlockTooLongIsCutAndCaptureStops) {
  const std::string padding(90, 'x');
  {
    TLog log(1, dir.Path(), 30, kMinSize, 3);
    // Each line takes 133 bytes: 24 for the stamp and its blank, 5 for the tag, 12 blanks, 90 of
    // padding and CRLF. 102400 bytes are passed after 770 lines, well before the loop's own limit
    // of 1100.
    for (int i = 0; i < 1100 && log.Enabled(5); ++i) log.Log(5, padding);
    // EndInitBlock was not called: the overflow itself ended the capture, and the filter fell back
    // to the configured level 3.
    EXPECT_FALSE(log.Enabled(5));
    log.Log(5, "tlk after abort");
    log.Log(-1, "alw after abort");
    // Settles "alw after abort" into the file of 31 January, so that its absence from the next
    // day's file shows that capture had stopped.
    ASSERT_TRUE(log.Sync());
    clock.Set(At(2024, 2, 1, 9, 0, 0));
    log.Log(-1, "next day");
  }
  const std::string text = ReadFile(Daily(1, "2024-02-01"));
  const std::string cut = "\r\n...\r\ncopy of init block abort by size, try to increase RotateSize";
  const size_t at = text.find(cut);
  ASSERT_NE(at, std::string::npos);
  // The header's closing line follows the cut notice directly, without the empty line that a
  // complete block leaves there.
  EXPECT_EQ(text.substr(at + cut.size(), 4), "\r\n--");
  EXPECT_GT(at, 102400u);
  // The margin of 200 covers the 87 bytes in front of the block (mark, "enter" line and line ends)
  // and the log line that crosses the bound.
  EXPECT_LT(at, 102400u + 200);
  EXPECT_EQ(text.find("tlk after abort"), std::string::npos);
  EXPECT_EQ(text.find("alw after abort"), std::string::npos);  // written into the day before
  EXPECT_NE(text.find("next day"), std::string::npos);
}

TEST_F(LogTest, KeepsRotateCountArchivesAndLeavesOtherFilesAlone) {
  const std::string stem = ModuleStem();
  fs::create_directories(ArchiveFolder());
  for (int d = 1; d <= 31; ++d) {
    char name[64];
    // Two-digit days make the order by name the same as the order by date.
    std::snprintf(name, sizeof name, "_1_2023-12-%02d.log.zip", d);
    WriteFile(ArchiveFolder() + "/" + stem + name, "z");
  }
  // The first belongs to log number 2 and is older than all the December archives, so pruning by
  // date alone would take it first. The second has no date in its name.
  const std::vector<std::string> foreign = {stem + "_2_2023-11-01.log.zip", stem + "_1_notes.log.zip"};
  for (const std::string& f : foreign) WriteFile(ArchiveFolder() + "/" + f, "z");
  // A daily file left over from the day before; starting the log on 31 January has to archive it,
  // which brings the count to 32.
  WriteFile(Daily(1, "2024-01-30"), "yesterday\r\n");
  {
    TLog log(1, dir.Path(), 30, kMinSize, 5);
    log.Log(-1, "today");
  }
  const std::vector<std::string> names = ListDir(ArchiveFolder());
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  // 31 old ones plus yesterday's make 32: the two oldest by name go.
  EXPECT_FALSE(has(stem + "_1_2023-12-01.log.zip"));
  EXPECT_FALSE(has(stem + "_1_2023-12-02.log.zip"));
  EXPECT_TRUE(has(stem + "_1_2023-12-03.log.zip"));
  EXPECT_TRUE(has(stem + "_1_2024-01-30.log.zip"));
  for (const std::string& f : foreign) EXPECT_TRUE(has(f)) << f;
  EXPECT_EQ(names.size(), 30u + foreign.size());
  EXPECT_FALSE(fs::exists(Daily(1, "2024-01-30")));
  EXPECT_EQ(ReadZip(ArchiveFolder() + "/" + stem + "_1_2024-01-30.log.zip").Content, "yesterday\r\n");
}

TEST_F(LogTest, LogsFolderIsExpandedAndCreatedOrFallsBackBesideTheModule) {
  setenv("XELO_LOG_TEST_DIR", dir.Path().c_str(), 1);
  const std::string bare2 = ModuleStem() + "_2.log";
  // Covers the three spellings of a variable, then two folders that end in the fallback: an empty
  // one and one whose 300-character name exceeds the 255 bytes that common Linux file systems
  // allow. The expected paths end in a slash whether or not the setting did.
  const std::pair<std::string, std::string> cases[] = {
      {"$XELO_LOG_TEST_DIR/a/b", dir / "a/b/"},
      {"${XELO_LOG_TEST_DIR}/c", dir / "c/"},
      {"%XELO_LOG_TEST_DIR%/d/e/", dir / "d/e/"},
      {"", pf::FolderOf(ModuleFileName())},
      {dir.Path() + "/" + std::string(300, 'x'), pf::FolderOf(ModuleFileName())},
  };
  for (const auto& [folder, expected] : cases) {
    TLog log(2, folder, 30, kMinSize, 5);
    EXPECT_EQ(log.FileNameTemplate(), expected + bare2) << folder;
    EXPECT_TRUE(fs::is_directory(expected)) << folder;
  }
  std::error_code ec;
  // The overload with an error code is needed: for a name that is too long the status call fails,
  // and the plain overload would throw.
  EXPECT_FALSE(fs::exists(dir.Path() + "/" + std::string(300, 'x'), ec));
  unsetenv("XELO_LOG_TEST_DIR");
  // A negative number is left out of the file name altogether.
  TLog none(-1, dir.Path(), 30, kMinSize, 5);
  EXPECT_EQ(none.FileNameTemplate(), dir / (ModuleStem() + ".log"));
}

TEST_F(LogTest, ConcurrentLinesArriveWholeAndInOrderPerThread) {
  constexpr int kThreads = 4, kLines = 3000;
  {
    TLog log(1, dir.Path(), 30, kMinSize, 5);
    // Ends the capture before a line is logged, so the file starts with the 3-byte mark alone and
    // the parser can skip exactly that.
    log.EndInitBlock();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i)
          log.Logf(llCall, "thread %d line %05d %s", t, i, std::string(40, static_cast<char>('a' + t)).c_str());
      });
    for (auto& th : threads) th.join();
  }
  const std::string text = ReadFile(Daily(1, "2024-01-31"));
  ASSERT_EQ(text.compare(0, 3, kBom), 0);
  std::istringstream in(text.substr(3));
  std::vector<int> next(kThreads, 0);
  std::string line;
  int total = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    char tail[64] = {};
    // %63s stops at the carriage return and fits the 64-byte buffer with its terminator. %d reads
    // "00012" as 12, so the padded number compares directly.
    ASSERT_EQ(std::sscanf(line.c_str(), "2024.01.31 10:20:30.456 [EXP]    thread %d line %d %63s", &t, &i, tail), 3)
        << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // The number this thread's next line must carry. A lost, repeated or swapped line breaks the
    // match; setting it to i + 1 afterwards keeps one gap from failing all the lines behind it.
    int& expected = next[static_cast<size_t>(t)];
    EXPECT_EQ(i, expected) << line;
    EXPECT_EQ(std::string(tail), std::string(40, static_cast<char>('a' + t)));
    // getline removes the newline but leaves the carriage return.
    EXPECT_EQ(line.back(), '\r');
    expected = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

TEST_F(LogTest, LinesTheWriterHadToDropAreToldByAWarning) {
  // A small ring, a short wait and a disk that is full for a while, for
  // every log made meanwhile.
  std::atomic<bool> full{false};
  std::mutex reportLock;
  std::vector<std::string> reports;
  // The override applies to logs made while it is set, so it is installed before the constructor
  // and removed right after it. The callbacks hold references to full, reportLock and reports,
  // which are declared outside the log's scope and so outlive it.
  TLog::SetWriterOverride([&](size_t& bufferSize, TQueuedWriteFileOptions& o) {
    bufferSize = 2048;
    o.WaitLimitMs = 50;
    o.RetryMs = 20;
    o.ReportFailure = [&](const std::string& error) {
      std::lock_guard<std::mutex> g(reportLock);
      reports.push_back(error);
    };
    o.FileWrite = [&](pf::TSharedAppendFile& f, const void* data, size_t size, size_t& written, std::string& error) {
      if (!full) return f.Write(data, size, written, error);
      // Tells the writer that nothing of this batch reached the file.
      written = 0;
      error = "cannot write file: No space left on device";
      return false;
    };
  });
  constexpr int kLines = 100;
  {
    TLog log(1, dir.Path(), 30, kMinSize, 3);
    TLog::SetWriterOverride(nullptr);
    log.EndInitBlock();
    ASSERT_TRUE(log.Sync(5000));
    full = true;
    // Each filler line is 49 bytes, 4900 in all, while the ring holds 2048, so they cannot all
    // wait there until the disk is free again.
    for (int i = 0; i < kLines; ++i) log.Logf(llSerial, "filler %03d", i);
    // The disk is freed once the writer has found it full.
    const auto reported = [&] {
      std::lock_guard<std::mutex> g(reportLock);
      return !reports.empty();
    };
    for (int i = 0; i < 500 && !reported(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    full = false;
    // Waits in short steps, up to 500 of them, until the writer has caught up; "after" is then
    // logged behind the recovery.
    for (int i = 0; i < 500 && !log.Sync(10); ++i) {
    }
    log.Log(llSerial, "after");
  }
  const std::string text = ReadFile(Daily(1, "2024-01-31"));
  size_t kept = 0;
  for (int i = 0; i < kLines; ++i) kept += Count(text, StrFormat("filler %03d\r\n", i));
  ASSERT_LT(kept, static_cast<size_t>(kLines));
  const std::string fillerLine = "2024.01.31 10:20:30.456 [SER]        filler 000\r\n";
  // All filler lines are equally long, so the lost bytes are the lost lines times 49. Both ends of
  // the time range are equal because the clock stands still.
  const std::string warning = StrFormat(
      "2024.01.31 10:20:30.456 [WRN]  log writer: %zu lines (%zu bytes) lost from 2024.01.31 10:20:30.456 to "
      "2024.01.31 10:20:30.456: cannot write file: No space left on device\r\n"
      "2024.01.31 10:20:30.456 [SER]        after\r\n",
      kLines - kept, (kLines - kept) * fillerLine.size());
  // std::min keeps the start position from wrapping below zero when the file is shorter than the
  // warning.
  EXPECT_EQ(text.substr(text.size() - std::min(text.size(), warning.size())), warning) << text;
  // One report for the whole outage, although the writer retries every 20 ms.
  EXPECT_EQ(reports, std::vector<std::string>{"cannot write file: No space left on device"});
}
