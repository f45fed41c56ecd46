/*
 * Checks how TfpStatus moves field values into the XeloStatus record of a host. A test calls
 * SetRequested first, since it clears whatever was filled, then sets values and calls
 * FillHostRecord. That call gives defaults to fields requested but not set, writes the filled
 * ones, and reports them as a mask. The size at the start of the record bounds the writing, and a
 * byte pattern in THostRecord reveals bytes touched by mistake. The XML buffer lies behind a
 * pointer and has rules of its own, where a shortage may become result 304.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "common/uLog.h"
#include "fpCommon/result/uHistory.h"
#include "fpCommon/result/ufpResult_.h"
#include "fpCommon/status/ufpStatus.h"
#include "support/Files.h"

namespace {

// A log in its own folder whose text can be read back once it is closed.
class TLogFile {
 public:
  TLogFile() : log_(std::make_unique<TLog>(7, dir_.Path(), 10, 1 << 20, 5)) {
    // Lines of the init block would be repeated in the file's header.
    log_->EndInitBlock();
  }
  ~TLogFile() { log_.reset(); }
  TLog* Log() { return log_.get(); }
  // Closes the log and returns everything written to the folder.
  std::string Text() {
    // Log() is null from here on, and a status built with this log must not write to it any more,
    // so a test calls Text last.
    log_.reset();
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.Path()))
      if (e.is_regular_file()) all += support::ReadFile(e.path().string());
    return all;
  }

 private:
  // Declared before log_, which is created from its path; members are destroyed in reverse order,
  // so the folder outlives the log.
  support::TTempDir dir_;
  std::unique_ptr<TLog> log_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches would be counted as well.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A host record with guard bytes after it, prefilled with a pattern.
struct THostRecord {
  // Larger than the record, so a write past its end still lands in this array and shows up as a
  // changed byte.
  static constexpr size_t kTotal = 200;
  alignas(8) unsigned char bytes[kTotal];
  // The size overwrites the first four bytes of the pattern. With 0xA5 as filler, a field written
  // as zero differs from one left alone.
  explicit THostRecord(int32_t size, unsigned char fill = 0xA5) {
    std::memset(bytes, fill, sizeof bytes);
    std::memcpy(bytes, &size, 4);
  }
  XeloStatus* Rec() { return reinterpret_cast<XeloStatus*>(bytes); }
  // Fields lie at odd offsets such as 7 and 49, so the bytes are copied out instead of read
  // through a typed pointer, which could be misaligned.
  template <class T>
  T At(size_t offset) const {
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  }
  void SetXmlBuffer(char* p, int32_t size) {
    std::memcpy(bytes + offsetof(XeloStatus, XMLBuffer), &p, sizeof p);
    std::memcpy(bytes + offsetof(XeloStatus, XMLBufferSize), &size, 4);
  }
};

// The record contains one pointer, so everything behind it lies 4 bytes further on in a 64-bit
// build: offset 116 becomes 120. In a 32-bit build this is 0.
constexpr size_t kExtra = sizeof(void*) - 4;

}  // namespace

TEST(Status, InternalSizeFollowsPointerWidth) {
  EXPECT_EQ(kXeloStatusSize, sizeof(void*) == 8 ? 124 : 120);
  EXPECT_EQ(offsetof(XeloStatus, EKLZdaysNearEnd), 116 + kExtra);
}

TEST(Status, FieldNamesAndRequestedMaskBits) {
  TfpStatus s(nullptr);
  EXPECT_EQ(s.Ready().FieldName(), "Ready");
  EXPECT_EQ(s.EKLZdaysNearEnd().FieldName(), "EKLZdaysNearEnd");
  // One mask bit may stand for several fields: 0x4000 asks for three and 0x2 for two. Each name is
  // followed by a comma and a space, the last one too, so counting these separators below counts
  // fields.
  s.SetRequested(0x4000);
  EXPECT_EQ(s.RequestedNames(), "EKLZnearEnd, OFDunSentCount, OFDoldestUnSent, ");
  s.SetRequested(0x2);
  EXPECT_EQ(s.RequestedNames(), "Ready, Busy, ");
  s.SetRequested(0xFFFFFFFFu);
  // Every field but the XML buffer can be asked for.
  EXPECT_FALSE(s.XMLbuffer().Requested);
  EXPECT_EQ(Count(s.RequestedNames(), ", "), 19u);
}

TEST(Status, SetRequestedClearsFilled) {
  TfpStatus s(nullptr);
  s.SerialNum().SetValue("123");
  EXPECT_TRUE(s.SerialNum().Filled);
  // Even a mask of 0 drops what was filled, so values set before this call are lost.
  s.SetRequested(0);
  EXPECT_FALSE(s.SerialNum().Filled);
  EXPECT_EQ(s.FilledText(), "");
}

TEST(Status, DefaultsForUnansweredFieldsAreWrittenAndLogged) {
  TLogFile log;
  TfpStatus s(log.Log());
  // Bit 0x2 covers two fields and the other bits one each, which makes the four defaults counted
  // in the log below.
  s.SetRequested(0x2 | 0x40000 | 0x20000);
  THostRecord host(kXeloStatusSize);
  TXeloresult r;
  r.SetResult(103, "No ACK for ENQ");
  s.FillHostRecord(host.Rec(), nullptr, r);
  EXPECT_EQ(host.At<uint8_t>(4), 0);  // NotReady: Ready defaults to true
  EXPECT_EQ(host.At<uint8_t>(5), 0);  // Busy
  EXPECT_EQ(host.At<int32_t>(116 + kExtra), 365);
  EXPECT_EQ(host.At<int32_t>(108 + kExtra), 0);  // the zero date
  EXPECT_EQ(host.At<int32_t>(112 + kExtra), 0);
  EXPECT_EQ(host.At<uint8_t>(6), 0xA5);  // not asked for: untouched
  // Filling in defaults leaves the earlier error in the result.
  EXPECT_EQ(r.Code, 103);
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "set default value"), 4u);
  EXPECT_NE(text.find("Status.Ready set default value"), std::string::npos);
  EXPECT_NE(text.find("Status.Busy set default value"), std::string::npos);
  EXPECT_NE(text.find("[DEV]"), std::string::npos);
}

TEST(Status, ValuesLandAtTheirOffsets) {
  TfpStatus s(nullptr);
  // Nothing is requested, yet each value set below is written and reported: setting a field is
  // enough.
  s.SetRequested(0);
  s.Ready().SetValue(false);
  s.CanPrintUnfisc().SetValue(false);
  s.QueueSize().SetValue(-3);
  s.DrawerOpened().SetValue(true);
  s.ShiftState().SetValue(ssOpened24hExceeded);
  s.SerialNum().SetValue(std::string(40, '7'));
  s.LastShiftNum().SetValue(70000);
  s.LastDocNum().SetValue(123456);
  s.LastReceiptNum().SetValue(77);
  s.SaledValue().SetValue(-5000000000LL);
  s.CashRegValue().SetValue(1234567890123LL);
  s.PaperStatus().SetValue(0x0380);
  s.EKLZnearEnd().SetValue(true);
  s.OFDunSentCount().SetValue(9);
  s.OFDoldestUnSent().SetValue(TfpDateTime{2024, 1, 1, 12, 0, 0, 0});
  THostRecord host(kXeloStatusSize, 0);
  TXeloresult r;
  int32_t filled = 0;
  s.FillHostRecord(host.Rec(), &filled, r);
  // The record stores the opposite of this field and of CanPrintUnfisc, so false becomes 1 in
  // both.
  EXPECT_EQ(host.At<uint8_t>(4), 1);
  EXPECT_EQ(host.At<uint8_t>(6), 1);
  EXPECT_EQ(host.At<int32_t>(7), -3);
  EXPECT_EQ(host.At<uint8_t>(11), 1);
  EXPECT_EQ(host.At<uint8_t>(12), 2);
  // The serial number is a length byte followed by at most 35 characters; the 40 given are cut to
  // fit.
  EXPECT_EQ(host.At<uint8_t>(13), 35);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(host.bytes + 14), 35), std::string(35, '7'));
  // 70000 does not fit 16 bits and is held at the maximum; a plain cast would have given 4464.
  EXPECT_EQ(host.At<uint16_t>(49), 65535);
  EXPECT_EQ(host.At<int32_t>(51), 123456);
  EXPECT_EQ(host.At<int32_t>(55), 77);
  EXPECT_EQ(host.At<int64_t>(59), -5000000000LL);
  EXPECT_EQ(host.At<int64_t>(67), 1234567890123LL);
  EXPECT_EQ(host.At<int32_t>(75), 0x0380);
  EXPECT_EQ(host.At<uint8_t>(87 + kExtra), 1);
  EXPECT_EQ(host.At<int32_t>(88 + kExtra), 9);
  // Date and time are two integers: days since 1899-12-30, then milliseconds of the day, where
  // noon is 12 × 3600 × 1000 = 43200000.
  EXPECT_EQ(host.At<int32_t>(92 + kExtra), 45292);
  EXPECT_EQ(host.At<int32_t>(96 + kExtra), 43200000);
  // Two of the fields set above share bit 0x4000, so it appears only once.
  EXPECT_EQ(static_cast<uint32_t>(filled),
            0x2u | 0x4 | 0x8 | 0x10 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x8000 | 0x20 | 0x4000);
  EXPECT_EQ(host.At<int32_t>(0), kXeloStatusSize);
}

TEST(Status, NegativeShiftNumberIsWrittenAsZero) {
  TfpStatus s(nullptr);
  s.SetRequested(0);
  s.LastShiftNum().SetValue(-4);
  THostRecord host(kXeloStatusSize);
  TXeloresult r;
  s.FillHostRecord(host.Rec(), nullptr, r);
  // The value is clamped at the lower end too; a plain cast of -4 would give 65532.
  EXPECT_EQ(host.At<uint16_t>(49), 0);
}

// Size decides how much of the record is touched; a field that would end
// beyond Size is not written at all.
TEST(Status, RecordSizeBoundsTheWrite) {
  struct TCase {
    int32_t size;
    bool serialWritten, shiftWritten, daysNearEndWritten;
  };
  // LastShiftNum takes bytes 49 and 50, so a size of 50 holds only half of it and 51 is the first
  // that fits. The case with 119 ends one byte before the last field does. A size larger than the
  // known record, such as 1000, writes the known fields and no more.
  const TCase cases[] = {
      {0, false, false, false},
      {-5, false, false, false},
      {49, true, false, false},
      {50, true, false, false},  // LastShiftNum would straddle the end
      {51, true, true, false},
      {119 + static_cast<int32_t>(kExtra), true, true, false},
      {kXeloStatusSize, true, true, true},
      {kXeloStatusSize + 1, true, true, true},
      {1000, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TfpStatus s(nullptr);
    s.SetRequested(0);
    s.SerialNum().SetValue("42");
    s.LastShiftNum().SetValue(15);
    s.EKLZdaysNearEnd().SetValue(30);
    THostRecord host(c.size);
    TXeloresult r;
    int32_t filled = 0;
    s.FillHostRecord(host.Rec(), &filled, r);
    // The mask tells which fields hold a value, not which ones fitted, so it is the same for every
    // size.
    EXPECT_EQ(filled, 0x200 | 0x400 | 0x40000);
    EXPECT_EQ(host.At<int32_t>(0), c.size);
    EXPECT_EQ(host.At<uint8_t>(13) == 2, c.serialWritten);
    EXPECT_EQ(host.At<uint16_t>(49) == 15, c.shiftWritten);
    EXPECT_EQ(host.At<int32_t>(116 + kExtra) == 30, c.daysNearEndWritten);
    // Nothing after the end of the record is touched.
    const size_t end = c.size > 0 ? static_cast<size_t>(c.size) : 0;
    // The first four bytes hold the size set by the test, so the search for changed bytes starts
    // no earlier than 4, even for a size of 0 or less.
    for (size_t i = std::max<size_t>(end, 4); i < THostRecord::kTotal; ++i) {
      if (i >= static_cast<size_t>(kXeloStatusSize) || i >= end) {
        ASSERT_EQ(host.bytes[i], 0xA5) << "byte " << i;
      }
    }
  }
}

TEST(Status, NullRecordStillReportsFilledFields) {
  TfpStatus s(nullptr);
  s.SetRequested(0x100);
  TXeloresult r;
  int32_t filled = 0;
  s.FillHostRecord(nullptr, &filled, r);
  // The field was requested but not set, so its default counts as filled. The mask is reported
  // even though there is no record to write to.
  EXPECT_EQ(filled, 0x100);
}

TEST(Status, SharedMaskBitIsReportedWhenAnyOfItsFieldsIsFilled) {
  TfpStatus s(nullptr);
  s.SetRequested(0);
  // Zero is a value like any other: the field counts as filled because it was set, not because it
  // differs from zero.
  s.OFDunSentCount().SetValue(0);
  THostRecord host(kXeloStatusSize);
  TXeloresult r;
  int32_t filled = 0;
  s.FillHostRecord(host.Rec(), &filled, r);
  EXPECT_EQ(filled, 0x4000);
  EXPECT_EQ(host.At<int32_t>(88 + kExtra), 0);
  EXPECT_EQ(host.At<uint8_t>(87 + kExtra), 0xA5);  // EKLZnearEnd was not filled
}

TEST(Status, PaperStatusText) {
  struct TCase {
    int32_t v;
    const char* text;
  };
  // The low byte selects the text, and the bits above it are shown as a number only together with
  // 0x80: 0x0380 gives 3, while 0x0300 is Ok. The upper part is taken as unsigned, so 0xFFFFFF80
  // gives 0xFFFFFF, or 16777215, and not -1.
  const TCase cases[] = {{0, "Ok"},
                         {0x03, "Out"},
                         {0x02, "Low"},
                         {0x04, "The door is open"},
                         {0x80, "Other printer error"},
                         {0x0380, "Other printer error: 3"},
                         {0x0300, "Ok"},
                         {static_cast<int32_t>(0xFFFFFF80u), "Other printer error: 16777215"}};
  TfpStatus s(nullptr);
  for (const auto& c : cases) {
    s.PaperStatus().SetValue(c.v);
    EXPECT_EQ(s.PaperStatus().ValueText(), c.text) << c.v;
  }
}

TEST(Status, FilledTextListsValuesInModelOrder) {
  TfpStatus s(nullptr);
  s.SetRequested(0);
  s.ShiftState().SetValue(ssOpened);
  s.Ready().SetValue(true);
  s.InternalDT().SetValue(TfpDateTime{2024, 3, 5, 9, 7, 2, 500});
  // Ready comes first although ShiftState was set before it, and the 500 milliseconds are left out
  // of the time.
  EXPECT_EQ(s.FilledText(), "Ready: True; ShiftState: Opened; InternalDT: 2024-03-05 09:07:02; ");
}

TEST(Status, DateEncoding) {
  EXPECT_EQ((TfpDateTime{1899, 12, 30}).Days(), 0);
  EXPECT_EQ((TfpDateTime{2024, 1, 1}).Days(), 45292);
  // Two days reach 1 January 1900, then 31 for January and 28 for February, as 1900 was no leap
  // year: 61.
  EXPECT_EQ((TfpDateTime{1900, 3, 1}).Days(), 61);
  EXPECT_EQ((TfpDateTime{2024, 1, 1, 23, 59, 59, 999}).MSecOfDay(), 86399999);
}

TEST(Status, CurrentTimeDefaultsFollowTheClock) {
  TfpStatus s(nullptr);
  s.SetRequested(0x10000);
  THostRecord host(kXeloStatusSize);
  TXeloresult r;
  // Midnight may pass between this reading and the fill, so the following day is accepted as well.
  const int32_t before = TfpDateTime::Now().Days();
  s.FillHostRecord(host.Rec(), nullptr, r);
  EXPECT_GE(host.At<int32_t>(100 + kExtra), before);
  EXPECT_LE(host.At<int32_t>(100 + kExtra), before + 1);
}

// The XML buffer: 304 with the size needed unless the shortage is only logged.
class StatusXmlBuffer : public ::testing::Test {
 protected:
  // Runs one complete fill. SetRequested has to come before SetValue, which it would undo, and the
  // buffer size is set anew each time because a fill may write the needed size over it. A
  // priorCode of 0 means no earlier error.
  void Fill(int32_t bufferSize, int32_t* filled, int32_t priorCode = 0) {
    status_.SetRequested(0);
    status_.XMLbuffer().SetValue(xml_);
    buffer_.assign(300, 'x');
    host_.SetXmlBuffer(buffer_.data(), bufferSize);
    result_ = TXeloresult();
    if (priorCode) result_.SetResult(priorCode, "prior");
    status_.FillHostRecord(host_.Rec(), filled, result_);
  }
  const std::string xml_ = std::string(100, 'A');
  // Declared before status_, whose initializer takes the log pointer from it.
  TLogFile log_;
  TfpStatus status_{log_.Log()};
  THostRecord host_{kXeloStatusSize};
  std::vector<char> buffer_;
  TXeloresult result_;
};

TEST_F(StatusXmlBuffer, TooSmallGives304AndTheSizeNeeded) {
  // The text of 100 characters needs two NULs after it, 102 bytes in all, so 101 is one short.
  Fill(101, nullptr);
  EXPECT_EQ(result_.Code, 304);
  EXPECT_EQ(result_.Message, "Need XeloStatus.XMLBufferSize 102 or more");
  // The size needed is written back into the record, where the host can read it before it tries
  // again.
  EXPECT_EQ(host_.At<int32_t>(83 + kExtra), 102);
  // The buffer is left as it was; no part of the text is copied.
  EXPECT_EQ(buffer_[0], 'x');
}

TEST_F(StatusXmlBuffer, ExactSizeGetsTextAndTwoNuls) {
  Fill(102, nullptr);
  EXPECT_EQ(result_.Code, 0);
  EXPECT_EQ(std::string(buffer_.data(), 100), xml_);
  EXPECT_EQ(buffer_[100], '\0');
  EXPECT_EQ(buffer_[101], '\0');
  EXPECT_EQ(buffer_[102], 'x');
  EXPECT_EQ(host_.At<int32_t>(83 + kExtra), 102);
}

TEST_F(StatusXmlBuffer, ShortageIsOnlyLoggedWithFilledFieldsOrAPriorError) {
  int32_t filled = -1;
  // Passing a pointer for the mask is what turns the shortage into a log entry here; the size
  // needed is still written back.
  Fill(50, &filled);
  EXPECT_EQ(result_.Code, 0);
  EXPECT_EQ(host_.At<int32_t>(83 + kExtra), 102);
  EXPECT_EQ(filled, 0);  // the XML buffer has no mask bit
  // Without that pointer the shortage would give 304, but an error already in the result is kept.
  Fill(50, nullptr, 200);
  EXPECT_EQ(result_.Code, 200);
  EXPECT_EQ(result_.Message, "prior");
  // Both fills logged the shortage. Text closes the log, so it comes after the last of them.
  EXPECT_EQ(Count(log_.Text(), "Need XeloStatus.XMLBufferSize 102 or more"), 2u);
}

TEST_F(StatusXmlBuffer, NullBufferIsIgnored) {
  status_.SetRequested(0);
  status_.XMLbuffer().SetValue(xml_);
  host_.SetXmlBuffer(nullptr, 0);
  TXeloresult r;
  status_.FillHostRecord(host_.Rec(), nullptr, r);
  EXPECT_EQ(r.Code, 0);
  // With no buffer the shortage is not reported in any way, and the size in the record stays as
  // the host set it.
  EXPECT_EQ(host_.At<int32_t>(83 + kExtra), 0);
}

TEST_F(StatusXmlBuffer, RecordTooShortForTheBufferPointerIgnoresIt) {
  // A record of 60 bytes ends before the pointer, which lies at offset 79, so what stands there
  // does not count as a buffer and no shortage is reported.
  THostRecord shortRec(60);
  shortRec.SetXmlBuffer(buffer_.data(), 10);
  std::memcpy(shortRec.bytes, "\x3c\0\0\0", 4);
  status_.SetRequested(0);
  status_.XMLbuffer().SetValue(xml_);
  TXeloresult r;
  status_.FillHostRecord(shortRec.Rec(), nullptr, r);
  EXPECT_EQ(r.Code, 0);
}

TEST(StatusHistory, ErrorsAreMergedIntoTheXmlBuffer) {
  TErrorsHistory history(3);
  TXeloresult r(&history);
  // The result was built with the history, so this error is recorded there as well and can reach
  // the XML.
  r.SetResult(200, "refused", "OpenDoc");
  TfpStatus s(nullptr);
  // No XML text is set on the status itself; the answer found in the buffer is made from the
  // history alone.
  s.SetRequested(0);
  THostRecord host(kXeloStatusSize);
  std::vector<char> buffer(2000, 'x');
  host.SetXmlBuffer(buffer.data(), 2000);
  s.FillHostRecord(host.Rec(), nullptr, r);
  // This reads up to the first NUL, so it relies on the fill having ended the text inside the
  // buffer.
  const std::string text(buffer.data());
  EXPECT_NE(text.find("<GetStatusReturn>"), std::string::npos);
  EXPECT_NE(text.find("<PrinterInfo>"), std::string::npos);
  EXPECT_NE(text.find("errorCode=\"200\""), std::string::npos);
}
