/*
 * Pins down the exact results of the common helpers for fixed-point numbers, hex text, control
 * characters, fields, little-endian integers, ranges, versions, dates, code pages, strings and
 * module information. Where there are many inputs, a test walks a local table of inputs and
 * expected results and streams the input into the failure message, so a broken row can be told
 * from the others. Two tests instead feed one conversion into its opposite and expect the starting
 * value back. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/uCommon.h"

using namespace std::string_literals;

// The value is an integer counted in units of the last decimal: 1250 with two decimals is 12.50,
// and dropping the trailing zero gives "12.5". When all decimals go, the separator goes too, so
// 1200 gives "12". INT64_MIN has a row of its own because its magnitude does not fit in int64_t,
// so simply negating it would overflow.
TEST(FormatFixed, Cases) {
  const struct {
    int d;
    char sep;
    // True keeps trailing zeros in the decimals, so 0 reads "0.00" instead of "0".
    bool keep;
    int64_t v;
    const char* expected;
  } cases[] = {
      {2, '.', false, 0, "0"},
      {2, '.', true, 0, "0.00"},
      {2, '.', false, -5, "-0.05"},
      {2, '.', false, 1250, "12.5"},
      {2, '.', false, 1200, "12"},
      {2, '.', true, 1200, "12.00"},
      {3, ',', false, 1001, "1,001"},
      {3, '.', false, -1000, "-1"},
      {0, '.', false, 1200, "1200"},  // no decimals: zeros of the integer stay
      {2, '.', false, 100, "1"},
      {2, '.', false, INT64_MIN, "-92233720368547758.08"},
      {2, '.', false, INT64_MAX, "92233720368547758.07"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFixed(c.d, c.sep, c.keep, c.v), c.expected) << c.v << " d=" << c.d << " keep=" << c.keep;
}

// The reverse of FormatFixed: missing decimals are filled with zeros, so "0.5" with three decimals
// gives 500, and surplus digits are cut. Text that is not a number, has another separator or
// exceeds int64_t gives nullopt, not a clamped value.
TEST(ParseFixed, Cases) {
  const struct {
    const char* text;
    int d;
    char sep;
    std::optional<int64_t> expected;
  } cases[] = {
      {"12.345", 2, '.', 1234},  // cut, not rounded
      {"7", 2, '.', 700},
      {"1,5", 2, '.', std::nullopt},
      {"1,5", 2, ',', 150},
      {"  -0.05 ", 2, '.', -5},
      {"0.5", 3, '.', 500},
      {"12.", 2, '.', 1200},
      {".5", 2, '.', 50},
      {"", 2, '.', 0},             // the appended zeros alone read as 0
      {"", 0, '.', std::nullopt},  // nothing at all is no number
      {"abc", 2, '.', std::nullopt},
      {"1.2.3", 2, '.', std::nullopt},
      {"92233720368547758.07", 2, '.', INT64_MAX},
      {"92233720368547758.08", 2, '.', std::nullopt},  // one past the range
      {"-92233720368547758.08", 2, '.', INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFixed(c.text, c.d, c.sep), c.expected) << c.text;
}

TEST(FormatFixed, ParseFixedReadsBackWhatFormatFixedWrites) {
  // Both signs, both ends of the range and values with trailing zeros: 100 with two decimals is
  // written as "1" when zeros are dropped and must still read back as 100.
  for (int64_t v :
       {int64_t(0), int64_t(1), int64_t(-1), int64_t(99), int64_t(100), int64_t(-123456789), INT64_MAX, INT64_MIN})
    for (int d : {0, 1, 2, 3})
      for (bool keep : {false, true}) EXPECT_EQ(ParseFixed(FormatFixed(d, '.', keep, v), d, '.'), v) << v << " " << d;
}

TEST(Hex, DumpAndDigits) {
  EXPECT_EQ(HexDump("\x02\x41", " "), "02 41");
  EXPECT_EQ(HexDump("\x02\x41"), "0241");
  // The s suffix keeps the zero byte in the middle; a plain literal turned into a string would end
  // before it.
  EXPECT_EQ(HexDump("\xFF\x00\xab"s, "-"), "FF-00-AB");
  EXPECT_EQ(HexDump(""), "");
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('A'), 10);
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexDigitValue(' '), -1);
}

TEST(Hex, ToBytes) {
  const struct {
    const char* text;
    const char* sep;
    // False means the whole text is refused; the bytes of such a row are not compared, so the
    // output after a failure is left open.
    bool ok;
    std::string bytes;
  } cases[] = {
      {"0241", "", true, "\x02\x41"},
      {"02 41", " ", true, "\x02\x41"},
      {"02 41 ", " ", true, "\x02\x41"},
      {"ff-Aa", "-", true, "\xFF\xAA"},
      {"024", "", true, "\x02"},  // a lone digit at the end is ignored
      {"02G", "", false, ""},     // but not a lone non-digit
      {"0x41", "", false, ""},
      {"02:41", " ", false, ""},  // wrong separator
      {"02 41", "", false, ""},
      {"", " ", true, ""},
      {"00", "", true, "\0"s},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(HexToBytes(c.text, c.sep, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

TEST(NameControlChars, NamesAndHexMode) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x02A" would be
  // the single byte 0x2A.
  EXPECT_EQ(NameControlChars("\x02"
                             "A\x03"),
            "<STX>A<ETX>");
  EXPECT_EQ(NameControlChars("\x02"
                             "A\x03",
                             true),
            "<02>A<03>");
  EXPECT_EQ(NameControlChars("\0\x1F\x7F"s), "<NUL><US><DEL>");
  EXPECT_EQ(NameControlChars("\x09\x0A\x0D\x1B\x1C"), "<TAB><LF><CR><ESC><FS>");
  // In hex mode a bracket in the data becomes a code itself, so it cannot be mistaken for the
  // start or end of a mark.
  EXPECT_EQ(NameControlChars("<a>\x7F", true), "<3C>a<3E><7F>");
  EXPECT_EQ(NameControlChars("<a>", false), "<a>");           // brackets are escaped only in hex mode
  EXPECT_EQ(NameControlChars("\xD0\x90", true), "\xD0\x90");  // bytes above 0x7F pass
}

// Fields count from 1. An empty result stands equally for an empty field, as between the two
// semicolons, and for an index of 0 or past the last field.
TEST(ExtractField, Pieces) {
  const std::string text =
      "A\x1C"
      "B";
  EXPECT_EQ(ExtractField(text, '\x1C', 1), "A");
  EXPECT_EQ(ExtractField(text, '\x1C', 2), "B");
  EXPECT_EQ(ExtractField(text, '\x1C', 3), "");
  EXPECT_EQ(ExtractField(text, '\x1C', 0), "");
  EXPECT_EQ(ExtractField("a;;c", ';', 2), "");
  EXPECT_EQ(ExtractField("a;;c", ';', 3), "c");
  EXPECT_EQ(ExtractField("", ';', 1), "");
}

TEST(LittleEndian, PackAndUnpack) {
  EXPECT_EQ(PackLE16(0x1234), "\x34\x12");
  EXPECT_EQ(PackLE32(0x12345678u), "\x78\x56\x34\x12");
  EXPECT_EQ(UnpackLE("\x34\x12"), 0x1234u);
  EXPECT_EQ(UnpackLE("\x78\x56\x34\x12"), 0x12345678u);
  EXPECT_EQ(UnpackLE("\x01"), 1u);
  EXPECT_EQ(UnpackLE("\x01\x02\x03\x04\x05\x06\x07\x08\x09"), 0x0807060504030201ull);  // at most 8 bytes
}

TEST(Ranges, ErrorClampAndParse) {
  EXPECT_EQ(RangeError("Qty", 5, 1, 10), "");
  EXPECT_EQ(RangeError("Qty", 1, 1, 10), "");
  // Both limits belong to the range: 1 passes above, while 11 is the first value over 10.
  EXPECT_EQ(RangeError("Qty", 11, 1, 10), "Invalid Qty value 11, must be in limits [1...10]");
  EXPECT_EQ(RangeError("Sum", -1, 0, 9999999999LL), "Invalid Sum value -1, must be in limits [0...9999999999]");
  EXPECT_EQ(ClampRange(-5, 0, 10), 0);
  EXPECT_EQ(ClampRange(15, 0, 10), 10);
  EXPECT_EQ(ClampRange(7, 0, 10), 7);
  EXPECT_EQ(TryIntInRange(" 42 ", 0, 100), 42);
  EXPECT_EQ(TryIntInRange("101", 0, 100), std::nullopt);
  EXPECT_EQ(TryIntInRange("4x", 0, 100), std::nullopt);
  EXPECT_EQ(TryIntInRange("", 0, 100), std::nullopt);
}

TEST(VersionAtLeast, Cases) {
  const struct {
    const char* current;
    const char* required;
    bool expected;
  } cases[] = {
      {"7.1.2", "7.1.10", false},  // numeric, not text, comparison
      {"7.1.10", "7.1.2", true},  {"7.1", "7.1", true},
      {"7.2", "7.1.10", true},    {"7.1", "7.1.0", false},  // a part on one side only
      {"8", "7.99.99.99", true},  {"", "", true},
      {"", "1", false},           {"7.1.2.3.4", "7.1.2.3", true},  // only four parts count
  };
  for (const auto& c : cases)
    EXPECT_EQ(VersionAtLeast(c.current, c.required), c.expected) << c.current << " vs " << c.required;
}

// An empty result means success. Positions count from 1 and name the start of the failing field,
// so month 13 in "31.13.24" is reported at 4. A date that fits the pattern but not the calendar,
// such as 29 February 2023, gets the field values error instead.
TEST(ParseDateByPattern, Cases) {
  const struct {
    const char* text;
    const char* pattern;
    const char* error;
    int y, m, d;
  } cases[] = {
      {"31.12.24", "dd.mm.yy", "", 2024, 12, 31},
      {"2024-02-29", "yyyy-mm-dd", "", 2024, 2, 29},
      {"2023-02-29", "yyyy-mm-dd", "Wrong field values", 0, 0, 0},
      {"31.12", "dd.mm", "Wrong field values", 0, 0, 0},  // no year
      {"31/12/24", "dd.mm.yy", "Wrong format on pos 3", 0, 0, 0},
      {"3x.12.24", "dd.mm.yy", "Wrong format on pos 1", 0, 0, 0},
      {"31.13.24", "dd.mm.yy", "Wrong format on pos 4", 0, 0, 0},
      {"D20240105", "*yyyymmdd", "", 2024, 1, 5},
      {"05.01.2024 extra", "dd.mm.yyyy", "", 2024, 1, 5},  // the shorter string ends the walk
      {"0000-01-01", "yyyy-mm-dd", "Wrong field values", 0, 0, 0},
  };
  for (const auto& c : cases) {
    TDate date;
    EXPECT_EQ(ParseDateByPattern(c.text, c.pattern, date), c.error) << c.text;
    if (!*c.error) {
      EXPECT_EQ(date.Year, c.y) << c.text;
      EXPECT_EQ(date.Month, c.m) << c.text;
      EXPECT_EQ(date.Day, c.d) << c.text;
    }
  }
}

TEST(CodePages, KnownLettersConvert) {
  // Code page 866 splits the lowercase Cyrillic letters into two blocks, а to п ending at 0xAF and
  // р to я starting at 0xE0, so both sides of the gap are tried.
  EXPECT_EQ(Utf8FromCodePage(866, "\x80\xAF\xE0\xF1"), "Апрё");
  EXPECT_EQ(Utf8From1251("\xC0\xFF\xA8\xB9"), "АяЁ№");
  EXPECT_EQ(Utf8FromCodePage(1252, "\x80\xE9"), "€é");
  EXPECT_EQ(Utf8To866("Привет, Ёж!"), "\x8F\xE0\xA8\xA2\xA5\xE2, \xF0\xA6!");
  EXPECT_EQ(Utf8To1251("Чек №5"),
            "\xD7\xE5\xEA \xB9"
            "5");
  EXPECT_EQ(Utf8FromCodePage(1251, ""), "");
  // Characters the code page lacks become its default character.
  EXPECT_EQ(Utf8ToCodePage("€", 866), "?");
  EXPECT_EQ(Utf8ToCodePage("Ж", 1252), "?");
}

TEST(CodePages, EveryMappedByteRoundTrips) {
  for (int cp : {866, 1251, 1252}) {
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string utf8 = Utf8FromCodePage(cp, byte);
      // These three bytes are U+FFFD in UTF-8, the replacement character; the original byte cannot
      // be recovered from it.
      if (utf8 == "\xEF\xBF\xBD") continue;  // a byte the code page leaves undefined
      EXPECT_EQ(Utf8ToCodePage(utf8, cp), byte) << "code page " << cp << " byte " << b;
    }
  }
}

// Only the low eight bits of the maximum count: 256 becomes 0 and writes nothing, 259 becomes 3
// and writes "hel", and -1 becomes 255 and leaves all five letters.
TEST(ShortString, LengthByteAndLowEightBitsOfTheMaximum) {
  const struct {
    int32_t max;
    size_t written;
  } cases[] = {{255, 5}, {3, 3}, {0, 0}, {256, 0}, {259, 3}, {-1, 5}};
  for (const auto& c : cases) {
    unsigned char buffer[8];
    // The filler shows up any write past the text: the byte right after the last letter must still
    // be 0xEE, so no terminator is added.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    WriteShortString(buffer, c.max, "hello");
    EXPECT_EQ(buffer[0], c.written) << c.max;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]), std::string("hello").substr(0, c.written));
    EXPECT_EQ(buffer[1 + c.written], 0xEE) << c.max;
  }
  WriteShortString(nullptr, 255, "x");  // a missing buffer is left alone
}

// The limit counts bytes, not characters; a character that would cross it is dropped whole, so the
// result may be shorter than the limit.
TEST(CutUtf8, NeverSplitsACharacter) {
  EXPECT_EQ(CutUtf8("abc", 5), "abc");
  EXPECT_EQ(CutUtf8("abc", 2), "ab");
  EXPECT_EQ(CutUtf8("aЖ", 2), "a");  // Ж is two bytes
  EXPECT_EQ(CutUtf8("aЖ", 3), "aЖ");
  EXPECT_EQ(CutUtf8("€", 2), "");  // three bytes
}

TEST(ModuleInformation, VersionAndDescriptionOfThisModule) {
  EXPECT_EQ(FileVersionText(), "7.67.72.0");
  EXPECT_EQ(FileVersionPart(1), 7);
  EXPECT_EQ(FileVersionPart(2), 67);
  EXPECT_EQ(FileVersionPart(3), 72);
  EXPECT_EQ(FileVersionPart(4), 0);
  // A part past the fourth gives 0, the same as a real part of 0, so the number alone cannot tell
  // them apart.
  EXPECT_EQ(FileVersionPart(5), 0);
  EXPECT_EQ(FileDescription("default"), "Xelo driver for Viki Print fiscal printer");
  EXPECT_EQ(FileVersionText("/no/such/module"), "Unknown version");
  EXPECT_EQ(FileDescription("default", "/no/such/module"), "default");
  EXPECT_FALSE(ModuleFileName().empty());
}
