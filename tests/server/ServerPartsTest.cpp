// The server's pieces with logic of their own, without a running server:
// the metrics text, the tape's tail, the shift clock, the status words and
// the model read from the driver's log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "srvConfig.h"
#include "srvDialogs.h"
#include "srvDocument.h"
#include "srvMetrics.h"
#include "srvRegisterStatus.h"
#include "srvTape.h"
#include "support/GTestFolders.h"

namespace {

namespace fs = std::filesystem;

// A folder of the test's own.
struct TTempDir : support::TTestDir {
  TTempDir() : TTestDir("xelo_parts") {}
};

// The last escaped row turns three characters (backslash, quote, newline) into six. Backslashes
// must not be doubled after the other replacements: a"b would first become a\"b and then a\\"b,
// which ends the label too early. Letters outside ASCII pass unchanged.
TEST(ServerMetricsText, LabelValuesAreEscaped) {
  struct TCase {
    std::string In, Out;
  } cases[] = {
      {"till-1", "till-1"},          {"a\"b", "a\\\"b"},        {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"}, {"\\\"\n", "\\\\\\\"\\n"}, {"Касса №1", "Касса №1"},
  };
  for (const auto& c : cases) EXPECT_EQ(srv::EscapeLabelValue(c.In), c.Out) << c.In;
}

// The headers come from Family alone and Sample adds one line per call, so two samples share one
// pair of headers. Without labels the braces are left out altogether.
TEST(ServerMetricsText, FamiliesAndSamplesInTheTextFormat) {
  srv::TExposition out;
  out.Family("xelo_x_total", "counter", "Things with a \\ and a\nline.");
  out.Sample("xelo_x_total", {{"register", "a\"b"}, {"kind", "fiscal"}}, 3);
  out.Sample("xelo_x_total", {}, 0.25);
  EXPECT_EQ(out.Text(),
            "# HELP xelo_x_total Things with a \\\\ and a\\nline.\n"
            "# TYPE xelo_x_total counter\n"
            "xelo_x_total{register=\"a\\\"b\",kind=\"fiscal\"} 3\n"
            "xelo_x_total 0.25\n");
}

TEST(ServerMetricsText, HistogramBucketsAreCumulativeWithTheBoundIncluded) {
  // Three bounds make four buckets, because the last one, +Inf, is added by the histogram.
  srv::THistogram h({0.1, 1, 10});
  // On a bound counts into that bound's bucket (le = less or equal).
  for (double v : {0.05, 0.1, 0.5, 1.0, 9.99, 10.0, 11.0, 500.0}) h.Observe(v);
  // Traced: 0.05 and 0.1 fit the first bound (2), 0.5 and 1.0 join at 1 (4), 9.99 and 10.0 at 10
  // (6), and 11 and 500 only in +Inf (8). The last bucket therefore equals Count().
  EXPECT_EQ(h.Cumulative(), (std::vector<uint64_t>{2, 4, 6, 8}));
  EXPECT_EQ(h.Count(), 8u);
  EXPECT_DOUBLE_EQ(h.Sum(), 0.05 + 0.1 + 0.5 + 1.0 + 9.99 + 10.0 + 11.0 + 500.0);
  srv::TExposition out;
  h.Write(out, "d_seconds", {{"kind", "drawer"}});
  const std::string t = out.Text();
  // The text starts straight with a bucket line: Write gives samples only and leaves the HELP and
  // TYPE lines to its caller. That lets several histograms with different labels share one family.
  EXPECT_EQ(t.substr(0, t.find("d_seconds_sum")),
            "d_seconds_bucket{kind=\"drawer\",le=\"0.1\"} 2\n"
            "d_seconds_bucket{kind=\"drawer\",le=\"1\"} 4\n"
            "d_seconds_bucket{kind=\"drawer\",le=\"10\"} 6\n"
            "d_seconds_bucket{kind=\"drawer\",le=\"+Inf\"} 8\n");
  // The line's end is left out of the match, since the sum of doubles may print more digits after
  // 532.64.
  EXPECT_NE(t.find("d_seconds_sum{kind=\"drawer\"} 532.64"), std::string::npos) << t;
  EXPECT_NE(t.find("d_seconds_count{kind=\"drawer\"} 8\n"), std::string::npos) << t;
}

// Kinds and outcomes that never happened are written as 0. A counter that first appears at 1 hides
// its first increase from a rate computed over scrapes.
TEST(ServerMetricsText, EveryKindAndOutcomeIsThereFromTheStart) {
  srv::TTaskMetrics m({srv::TTaskKind::Fiscal, srv::TTaskKind::Drawer});
  m.Finished(srv::TTaskKind::Fiscal, srv::kDone);
  // 0.3 lies between two neighbouring bounds, so the 0.25 bucket stays at 0 and the 0.5 bucket is
  // the first to count it.
  m.Duration(srv::TTaskKind::Fiscal, 0.3);
  srv::TExposition out;
  m.Write(out);
  const std::string& t = out.Text();
  EXPECT_NE(t.find("xelo_tasks_finished_total{kind=\"fiscal\",outcome=\"done\"} 1\n"), std::string::npos) << t;
  EXPECT_NE(t.find("xelo_tasks_finished_total{kind=\"drawer\",outcome=\"cancelled\"} 0\n"), std::string::npos) << t;
  EXPECT_NE(t.find("xelo_task_duration_seconds_count{kind=\"fiscal\"} 1\n"), std::string::npos) << t;
  EXPECT_NE(t.find("xelo_task_duration_seconds_count{kind=\"drawer\"} 0\n"), std::string::npos) << t;
  EXPECT_NE(t.find("xelo_task_duration_seconds_bucket{kind=\"fiscal\",le=\"0.25\"} 0\n"), std::string::npos) << t;
  EXPECT_NE(t.find("xelo_task_duration_seconds_bucket{kind=\"fiscal\",le=\"0.5\"} 1\n"), std::string::npos) << t;
}

TEST(ServerTape, TailIsBoundedAndStartsAtALine) {
  TTempDir dir;
  std::string big;
  // A line takes at most 33 bytes and the whole text about 13 KB, so the 4096 byte window below
  // cuts it and loses less than one line at its start.
  for (int i = 0; i < 400; ++i) big += "строка " + std::to_string(i) + " ИТОГ =12.34\n";
  struct TCase {
    std::string Name, Content;
    size_t Max;
    std::string Want;     // expected text
    uint64_t WantOffset;  // expected offset
  } cases[] = {
      {"small", "one\ntwo\n", 1024, "one\ntwo\n", 0},
      {"empty", "", 1024, "", 0},
      {"exact", "abc\n", 4, "abc\n", 0},
      // Cut inside "line-2": the window starts after it.
      {"cut", "line-1\nline-2\nline-3\n", 10, "line-3\n", 14},
      // One long line of two-byte letters, cut inside a letter: the broken byte goes.
      {"long", "жжжжж", 5, "жж", 6},
  };
  for (const auto& c : cases) {
    // "cut" has 21 bytes, so a window of 10 starts at byte 11, inside "line-2"; its newline is
    // byte 13 and the text begins at 14. "long" has 10 bytes and no newline: the window starts at
    // byte 5, the second half of a letter, so one byte is dropped and the offset is 6. "exact"
    // just fits and is not cut at all.
    const auto t = srv::ReadTapeTail(dir.Write(c.Name, c.Content), c.Max);
    EXPECT_TRUE(t.Exists) << c.Name;
    EXPECT_EQ(t.Size, c.Content.size()) << c.Name;
    EXPECT_EQ(t.Text, c.Want) << c.Name;
    EXPECT_EQ(t.Offset, c.WantOffset) << c.Name;
  }
  const auto t = srv::ReadTapeTail(dir.Write("big", big), 4096);
  EXPECT_LE(t.Text.size(), 4096u);
  EXPECT_GT(t.Text.size(), 3000u);
  // The last match of the final line must sit exactly at the end of the text: nothing is lost or
  // added after it.
  EXPECT_EQ(t.Text.rfind("строка 399 ИТОГ =12.34\n"), t.Text.size() - std::string("строка 399 ИТОГ =12.34\n").size());
  EXPECT_EQ(t.Text.compare(0, std::string("строка ").size(), "строка "), 0) << t.Text.substr(0, 40);
  EXPECT_EQ(big.substr(t.Offset), t.Text);
}

TEST(ServerTape, OnlyARegularFileIsRead) {
  TTempDir dir;
  EXPECT_FALSE(srv::ReadTapeTail(dir.Path("missing.tape"), 1024).Exists);
  EXPECT_FALSE(srv::ReadTapeTail(dir.Path(), 1024).Exists);
  const std::string fifo = dir.Path("fifo");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
  // that opened it in the plain way would hang this test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Neither blocks on the pipe nor reads it.
  EXPECT_FALSE(srv::ReadTapeTail(fifo, 1024).Exists);
}

TEST(ServerShiftClock, AgeCountsFromTheMomentTheShiftWasSeenOpen) {
  // Each step: state, shift number, time; then the expected age (-1: none) and exactness.
  struct TStep {
    // As the rows use it, state 0 is a closed shift, 1 an open one and 2 one open for over 24
    // hours.
    int State;
    int64_t Number, At, WantAge;
    bool WantExact;
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
  } cases[] = {
      {"open at the first look: a lower bound", {{1, 7, 1000, 0, false}, {1, 7, 1600, 600, false}}},
      {"seen closed, then open: exact", {{0, 7, 1000, -1, false}, {1, 8, 1100, 0, true}, {1, 8, 4700, 3600, true}}},
      {"closed again: no age", {{1, 7, 1000, 0, false}, {0, 7, 2000, -1, false}}},
      {"another shift between two looks: exact from the second",
       {{1, 7, 1000, 0, false}, {1, 8, 5000, 0, true}, {1, 8, 5060, 60, true}}},
      {"over 24 hours at the first look: at least a day",
       {{2, 7, 1000, 86400, false}, {2, 7, 1000 + 90000, 90000, false}}},
      {"open turns over 24 hours: the age goes on",
       {{0, 7, 0, -1, false}, {1, 8, 100, 0, true}, {2, 8, 90100, 90000, true}}},
  };
  for (const auto& c : cases) {
    // The clock remembers what it saw, so each case starts with a new one and its steps must run
    // in order.
    srv::TShiftClock clock;
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const auto& s = c.Steps[i];
      // In the row with another shift, number 7 is seen at 1000 and 8 at 5000; the changed number
      // restarts the count at 5000, so 5060 gives 60. In the row first seen in state 2, a day is
      // the least age at the start; at 91000 the clock itself has seen 90000 seconds, which is
      // more than a day and replaces it. The two are not added.
      clock.Observe(s.State, s.Number, s.At);
      const auto age = clock.Age(s.At);
      EXPECT_EQ(age ? *age : -1, s.WantAge) << c.Name << ", step " << i;
      // Exactness means something only next to an age, so WantExact is not compared in the rows
      // that want none.
      if (age) {
        EXPECT_EQ(clock.Exact(), s.WantExact) << c.Name << ", step " << i;
      }
    }
  }
}

TEST(ServerRegisterStatus, OfdAgeAndPaperWords) {
  // 2024-01-01 is day 45292; a date without a time of day counts from midnight.
  const int64_t midnight = (45292 - 25569) * int64_t{86400};
  EXPECT_EQ(srv::OfdAgeSeconds({45292, 0}, midnight + 7200), 7200);
  // The second field is milliseconds of the day: 43200000 is noon, and five seconds after noon
  // gives 5.
  EXPECT_EQ(srv::OfdAgeSeconds({45292, 43200000}, midnight + 43200 + 5), 5);
  EXPECT_EQ(srv::OfdAgeSeconds({45293, 0}, midnight), 0) << "a date ahead of this machine's clock";
  EXPECT_EQ(srv::OfdAgeSeconds({45292, -5}, midnight + 10), 10) << "milliseconds out of range read as midnight";
  struct TCase {
    int32_t Code;
    const char* Want;
  } cases[] = {{0, "ok"},           {0x01, "out"},   {0x03, "out"},     {0x02, "low"}, {0x06, "low"},
               {0x04, "door_open"}, {0x80, "error"}, {0x0380, "error"}, {0x0300, "ok"}};
  // The codes are bit sets and the order of tests decides. 0x03 has bits 0x01 and 0x02 and reads
  // "out"; 0x06 has 0x02 and 0x04 and reads "low", not "door_open". The bits in 0x0300 alone do
  // not change "ok". STREQ compares the words rather than the pointers.
  for (const auto& c : cases) EXPECT_STREQ(srv::PaperState(c.Code), c.Want) << c.Code;
}

TEST(ServerRegisterStatus, OfdWarnHoursFromTheRegistersParameters) {
  srv::TRegisterConfig reg;
  EXPECT_EQ(srv::OfdWarnHours(reg), 1) << "the driver's default";
  // A number is read from the third field and a text from the fourth, as the flag says. The set 0
  // must stay 0 and not be taken for a missing value, because 0 turns the warning off.
  reg.Params.push_back({"OFDunSendWrn", true, 0, ""});
  EXPECT_EQ(srv::OfdWarnHours(reg), 0);
  reg.Params.back() = {"OFDunSendWrn", false, 0, "12"};
  EXPECT_EQ(srv::OfdWarnHours(reg), 12);
  // A text that is not a number gives the default of 1. Reading it as 0 would silently switch the
  // warning off.
  reg.Params.back() = {"OFDunSendWrn", false, 0, "soon"};
  EXPECT_EQ(srv::OfdWarnHours(reg), 1);
}

TEST(ServerRegisterStatus, ModelIsReadFromTheNewestLogOfTheInstance) {
  TTempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  dir.Write("libXeloViki_1_2026-01-01.log", bom + "2026.01.01 10:00:00.000 [ALW] Модель ККТ: Viki Print 57\r\n");
  // Both files of instance 1 are written within moments of each other, so the older one is moved
  // back two days to make its file time agree with the date in its name.
  fs::last_write_time(dir.Path("libXeloViki_1_2026-01-01.log"),
                      fs::file_time_type::clock::now() - std::chrono::hours(48));
  // Two starts in one file: the later model line wins, though another line follows it. The lines
  // end in \r\n, and the \r must not stay on the model's name.
  dir.Write("libXeloViki_1_2026-01-03.log", bom +
                                                "2026.01.03 10:00:00.000 [ALW] Модель ККТ: Viki Print 57\r\n"
                                                "2026.01.03 12:00:00.000 [ALW] Модель ККТ: Viki Print 80 plus\r\n"
                                                "2026.01.03 12:00:01.000 [SER]        Send CMD[...]\r\n");
  // This wording has " (7)" right after the words for the model, not a colon, and the name follows
  // the last colon. A search for the usual line alone would miss it.
  dir.Write("libXeloViki_2_2026-01-03.log",
            bom + "2026.01.03 10:00:00.000 [WRN] Не удалось определить Модель ККТ (7), СЧИТАЕМ, ЧТО: Пирит 2Ф\r\n");
  dir.Write("libXeloViki_3_2026-01-03.log", bom + "2026.01.03 10:00:00.000 [ALW] start\r\n");
  EXPECT_EQ(srv::ModelFromLog(dir.Path(), 1), "Viki Print 80 plus") << "the latest start in the newest file";
  EXPECT_EQ(srv::ModelFromLog(dir.Path(), 2), "Пирит 2Ф") << "the model the driver assumed";
  // A log without a model line, an instance without a log, a missing folder and an empty folder
  // name all give an empty string rather than an error.
  EXPECT_EQ(srv::ModelFromLog(dir.Path(), 3), "");
  EXPECT_EQ(srv::ModelFromLog(dir.Path(), 4), "");
  EXPECT_EQ(srv::ModelFromLog(dir.Path("nowhere"), 1), "");
  EXPECT_EQ(srv::ModelFromLog("", 1), "");
}

// Only the quoted encoding value inside a complete XML declaration is replaced; the BOM, the
// spacing and the kind of quotes stay as they were. A declaration that is never closed, a value
// without quotes, an attribute of the root and an xml-stylesheet instruction are left alone, as is
// a utf-8 already there in small letters.
TEST(ServerParts, DeclaredEncodingBecomesUtf8AndNothingElseChanges) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"},
      {"\xEF\xBB\xBF  <?xml version='1.0' encoding = 'CP866' ?><a/>",
       "\xEF\xBB\xBF  <?xml version='1.0' encoding = 'UTF-8' ?><a/>"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
      {"<?xml version=\"1.0\"?><a encoding=\"koi8-r\"/>", "<?xml version=\"1.0\"?><a encoding=\"koi8-r\"/>"},
      {"<a encoding=\"windows-1251\"/>", "<a encoding=\"windows-1251\"/>"},
      {"<?xml-stylesheet encoding=\"x\"?><a/>", "<?xml-stylesheet encoding=\"x\"?><a/>"},
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"", "<?xml version=\"1.0\" encoding=\"windows-1251\""},
      {"<?xml version=\"1.0\" encoding=windows-1251?><a/>", "<?xml version=\"1.0\" encoding=windows-1251?><a/>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(srv::Utf8Declared(c.In), c.Out) << c.In;
}

TEST(ServerParts, MarkingVerdictIsReadFromTheAnswer) {
  const auto v = srv::MarkingVerdict(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><FiscalDocumentReturn><CheckMarkingInfo Result=\"3\" "
      "Message=\"проверка не пройдена\" MarkSign=\"2\"/></FiscalDocumentReturn>");
  EXPECT_TRUE(v.Found);
  EXPECT_EQ(v.Result, "3");
  EXPECT_EQ(v.Message, "проверка не пройдена");
  EXPECT_EQ(v.MarkSign, "2");
  // Found tells "no verdict" from a verdict with empty fields, and text that is not XML must give
  // the same false without throwing.
  for (const char* none : {"", "<MENUOPERATIONRESULT/>", "<FiscalDocumentReturn/>", "not xml"})
    EXPECT_FALSE(srv::MarkingVerdict(none).Found) << none;
}

TEST(ServerParts, DialogTextsAreDecodedFromWindows1251) {
  const struct {
    std::string Bytes;
    const char* Utf8;
  } cases[] = {
      {"\xCF\xF0\xEE\xE2\xE5\xF0\xFC\xF2\xE5 \xE2\xF0\xE5\xEC\xFF!", "Проверьте время!"},
      {"\xA8\xB8 \xB9 5", "Ёё № 5"},
      {"\xC0\xDF\xE0\xFF", "АЯая"},
      {"\x98", "\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The field is a length byte followed by the characters, up to 255 of them in 256 bytes. The
    // length decides where the text ends, not a zero byte. Byte 0x98 has no character in
    // windows-1251 and becomes U+FFFD, the three bytes EF BF BD.
    unsigned char field[256] = {};
    field[0] = static_cast<unsigned char>(c.Bytes.size());
    std::memcpy(field + 1, c.Bytes.data(), c.Bytes.size());
    EXPECT_EQ(srv::DialogText(field, sizeof field), c.Utf8);
  }
  // A length byte beyond the field is held to it.
  unsigned char small[4] = {200, 'a', 'b', 'c'};
  EXPECT_EQ(srv::DialogText(small, sizeof small), "abc");
  // Repeats in a row are kept once; the list is bounded.
  srv::TDialogLog log;
  // Five equal texts leave one entry. The 50 different ones then fill the list to its limit, and
  // "text 0" at index 1 shows that the earliest texts are kept and the later ones dropped.
  for (int i = 0; i < 5; ++i) log.Add("same");
  for (int i = 0; i < 50; ++i) log.Add("text " + std::to_string(i));
  EXPECT_EQ(log.Texts().size(), srv::TDialogLog::kMaxDialogs);
  EXPECT_EQ(log.Texts()[0], "same");
  EXPECT_EQ(log.Texts()[1], "text 0");
}

}  // namespace
