// The record helpers: short strings read within their field, the register's
// date and time to and from ISO text, XML escaping.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/hkRecords.h"

using hostkit::FromIsoText;
using hostkit::IsoText;
using hostkit::ShortText;

// The first byte is the length and the text follows it, without a NUL. Capacity counts the length
// byte too, so a field of 7 holds at most 6 characters: a length of 255 there gives 6, not 255.
TEST(ShortStrings, AreReadWithinTheirField) {
  struct TCase {
    const char* Name;
    unsigned char Length;
    std::string Bytes;  // after the length byte, filling the field
    size_t Capacity;
    std::string Text;
  } cases[] = {
      {"as long as it says", 3, "abcdef", 7, "abc"},
      {"empty", 0, "abcdef", 7, ""},
      {"fills the field", 6, "abcdef", 7, "abcdef"},
      {"says more than the field holds", 255, "abcdef", 7, "abcdef"},
      {"a field of the length byte alone", 5, "", 1, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Exactly the field on the heap: a read past it is caught by AddressSanitizer.
    std::vector<unsigned char> field(c.Capacity);
    field[0] = c.Length;
    // For the field of one byte this copies nothing, so the length of 5 claims text that has no
    // room at all.
    std::memcpy(field.data() + 1, c.Bytes.data(), c.Capacity - 1);
    EXPECT_EQ(ShortText(field.data(), field.size()), c.Text);
  }
  // With no field, or one of size zero, even the length byte must not be read.
  EXPECT_EQ(ShortText(nullptr, 10), "");
  EXPECT_EQ(ShortText(reinterpret_cast<const unsigned char*>("x"), 0), "");
}

// The size comes from the array's type instead of an argument, so the call works only on the
// record's field itself; a pointer to it would have lost the size.
TEST(ShortStrings, ARecordFieldIsReadByItsOwnSize) {
  XeloStatus status{};
  status.SerialNum[0] = 200;  // a bad record: more than the 35 characters the field holds
  std::memset(status.SerialNum + 1, '7', sizeof status.SerialNum - 1);
  EXPECT_EQ(ShortText(status.SerialNum), std::string(35, '7'));
  XeloLogicError info{};
  // The record starts zeroed, and the length byte alone ends the text at four characters.
  info.TextUtf8[0] = 4;
  std::memcpy(info.TextUtf8 + 1, "Ok.!", 4);
  EXPECT_EQ(ShortText(info.TextUtf8), "Ok.!");
}

// The sizes 9 and 5 are given explicitly because the literals contain a NUL; without them the
// string would stop there and the bytes after it would never reach the buffer.
TEST(AnswerBuffers, AreReadToTheirNulAndNeverPastTheirSize) {
  struct TCase {
    const char* Name;
    std::string Bytes;  // the whole buffer
    std::string Text;
  } cases[] = {
      {"ends at its NUL", std::string("<a/>\0<b/>", 9), "<a/>"},
      {"empty", std::string("\0<b/>", 5), ""},
      {"full, without a NUL", "<abc/>", "<abc/>"},
      {"no buffer", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Exactly the buffer on the heap: a read past it is caught by AddressSanitizer.
    std::vector<char> buffer(c.Bytes.begin(), c.Bytes.end());
    EXPECT_EQ(hostkit::BufferText(buffer.data(), buffer.size()), c.Text);
  }
  EXPECT_EQ(hostkit::BufferText(nullptr, 10), "");
}

// Days count from 1899-12-30 and may be negative. Day 61 is 1900-03-01 because 1900 had no 29
// February: 31 December is 1, 1 January 2 and 28 February 60. 43201234 ms is twelve hours
// (43200000) plus 1.234 seconds.
TEST(RegisterDateTime, KnownDatesAsIsoText) {
  struct TCase {
    XeloDateTime Value;
    const char* Text;
  } cases[] = {
      {{0, 0}, "1899-12-30T00:00:00.000"},
      {{61, 0}, "1900-03-01T00:00:00.000"},
      {{25569, 0}, "1970-01-01T00:00:00.000"},
      {{45292, 43201234}, "2024-01-01T12:00:01.234"},
      {{45351, 86399999}, "2024-02-29T23:59:59.999"},
      {{-1, 0}, "1899-12-29T00:00:00.000"},
      {{2958465, 0}, "9999-12-31T00:00:00.000"},
      // Milliseconds outside a day read as midnight.
      {{45292, -5}, "2024-01-01T00:00:00.000"},
      {{45292, 86400000}, "2024-01-01T00:00:00.000"},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsoText(c.Value), c.Text) << c.Value.Days << " " << c.Value.MSecs;
}

// Every day from 1800 to 2400 against the standard library's calendar, and
// back from its text.
TEST(RegisterDateTime, EveryDayAgreesWithTheCalendarAndComesBack) {
  using namespace std::chrono;
  // The ends are 1800-01-01 and 2400-01-01, so the run crosses century years without a leap day
  // and 2000 with one.
  for (int32_t day = -36522; day <= 182623; ++day) {
    // 25569 is 1970-01-01 in the register's count, which is where sys_days starts from.
    const year_month_day ymd{sys_days{days{day - 25569}}};
    const hostkit::TCivilTime t = hostkit::CivilTime({day, 0});
    // ASSERT and not EXPECT: a calendar off by one would otherwise print a failure for each of
    // some 219 thousand days.
    ASSERT_EQ(t.Year, static_cast<int>(ymd.year())) << day;
    ASSERT_EQ(t.Month, static_cast<int>(static_cast<unsigned>(ymd.month()))) << day;
    ASSERT_EQ(t.Day, static_cast<int>(static_cast<unsigned>(ymd.day()))) << day;
    // A time of day that moves through the whole day as the days go by.
    const auto ms = static_cast<int32_t>((int64_t{day} * 7919 % 86400000 + 86400000) % 86400000);
    const auto back = FromIsoText(IsoText({day, ms}));
    ASSERT_TRUE(back.has_value()) << IsoText({day, ms});
    ASSERT_EQ(back->Days, day);
    ASSERT_EQ(back->MSecs, ms);
  }
}

// The date needs all its digits. A time is optional, after a T or a space, but must then include
// seconds, and a fraction has exactly three digits. The rows with a plus sign matter because
// common number parsers accept one, which would let "+024" through as a year.
TEST(RegisterDateTime, IsoTextForms) {
  struct TCase {
    XeloDateTime Value;  // first: the record is packed
    const char* Text;
    bool Valid;
  } cases[] = {
      {{45292, 0}, "2024-01-01", true},
      {{45292, 43201000}, "2024-01-01T12:00:01", true},
      {{45292, 43201000}, "2024-01-01 12:00:01", true},
      {{45292, 43201234}, "2024-01-01T12:00:01.234", true},
      {{45351, 0}, "2024-02-29", true},
      {{36585, 0}, "2000-02-29", true},
      {{0, 86399999}, "1899-12-30T23:59:59.999", true},
      {{}, "", false},
      {{}, "2024-1-01", false},
      {{}, "2024-01-1", false},
      {{}, "2023-02-29", false},
      {{}, "1900-02-29", false},
      {{}, "2024-04-31", false},
      {{}, "2024-00-10", false},
      {{}, "2024-13-01", false},
      {{}, "2024-01-00", false},
      {{}, "2024-01-01T24:00:00", false},
      {{}, "2024-01-01T12:60:00", false},
      {{}, "2024-01-01T12:00:60", false},
      {{}, "2024-01-01T12:00", false},
      {{}, "2024-01-01T12:00:00.12", false},
      {{}, "2024-01-01T12:00:00.1234", false},
      {{}, "2024-01-01T12:00:00Z", false},
      {{}, "2024-01-01X12:00:00", false},
      {{}, "2024-01-01T12-00-00", false},
      {{}, "2024-01-01T+1:00:00", false},
      {{}, "abcd-01-01", false},
      {{}, "+024-01-01", false},
      {{}, "2024/01/01", false},
      {{}, "2024-01-01 ", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto value = FromIsoText(c.Text);
    ASSERT_EQ(value.has_value(), c.Valid);
    // A refused text has no value, and reading through the empty optional below would be
    // undefined.
    if (!c.Valid) continue;
    EXPECT_EQ(value->Days, c.Value.Days);
    EXPECT_EQ(value->MSecs, c.Value.MSecs);
  }
}

// Part seconds are cut off, not rounded: day 25570 with 1999 ms is 86400 + 1. Milliseconds outside
// a day count as midnight, as they do in IsoText. The factors are int64_t because the seconds of
// 19723 days sit close to the 32-bit limit.
TEST(RegisterDateTime, LocalSecondsCountFrom1970) {
  struct TCase {
    XeloDateTime Value;
    int64_t Seconds;
  } cases[] = {
      {{25569, 0}, 0},
      {{25570, 1999}, 86401},
      {{45292, 43200000}, (45292 - 25569) * int64_t{86400} + 43200},
      {{0, 0}, -25569 * int64_t{86400}},
      {{45292, -5}, (45292 - 25569) * int64_t{86400}},
      {{45292, 86400000}, (45292 - 25569) * int64_t{86400}},
  };
  for (const TCase& c : cases) EXPECT_EQ(hostkit::LocalSeconds(c.Value), c.Seconds) << c.Value.Days;
}

// The "&amp;" row guards against replacing twice: it escapes to "&amp;amp;", and reading that back
// must give "&amp;", not a lone "&". Text outside ASCII passes through unchanged.
TEST(XmlText, EscapesTheFiveAndReadsThemBack) {
  struct TCase {
    std::string Plain;
    std::string Escaped;
  } cases[] = {
      {"", ""},
      {"plain /tmp/logs", "plain /tmp/logs"},
      {"a&b", "a&amp;b"},
      {"<x y=\"1\">'", "&lt;x y=&quot;1&quot;&gt;&apos;"},
      {"&amp;", "&amp;amp;"},
      {"Касса №1", "Касса №1"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(hostkit::XmlEscape(c.Plain), c.Escaped);
    EXPECT_EQ(hostkit::XmlUnescape(c.Escaped), c.Plain);
  }
  // Anything else after '&' stays as it stands.
  for (const char* text : {"&", "a & b", "&nbsp;", "&#38;", "&amp", "x&"}) EXPECT_EQ(hostkit::XmlUnescape(text), text);
}
