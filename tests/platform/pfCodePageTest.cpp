// Code pages beyond the built-in tables go through the system's conversion:
// a host whose dialogs are in 1250, 437 or KOI8-R gets its own bytes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/pfCodePage.h"

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct TSample {
  int CodePage;
  const char* Utf8;
  const char* Bytes;
};

// Expected bytes as each code page's own chart gives them.
const TSample kSamples[] = {
    {437, "Çé£ñ░", "\x80\x82\x9C\xA4\xB0"},
    {850, "ÇéÿÆ", "\x80\x82\x98\x92"},
    {852, "Łódź ąę", "\x9D\xA2\x64\xAB\x20\xA5\xA9"},
    {855, "Привет", "\xDD\xE1\xB7\xEB\xA8\xE5"},
    {874, "สวัสดี", "\xCA\xC7\xD1\xCA\xB4\xD5"},
    {1250, "Łódź Žluťoučký", "\xA3\xF3\x64\x9F\x20\x8E\x6C\x75\x9D\x6F\x75\xE8\x6B\xFD"},
    {1253, "Καλημέρα", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1"},
    {1254, "İşğ", "\xDD\xFE\xF0"},
    {1257, "Ąčė", "\xC0\xE8\xEB"},
    {20866, "Привет ё", "\xF0\xD2\xC9\xD7\xC5\xD4\x20\xA3"},  // KOI8-R
    {21866, "Їжак", "\xB7\xD6\xC1\xCB"},                      // KOI8-U
    {28592, "Łódź", "\xA3\xF3\x64\xBC"},                      // ISO-8859-2
    {28595, "Привет", "\xBF\xE0\xD8\xD2\xD5\xE2"},            // ISO-8859-5
    {932, "日本語カナ", "\x93\xFA\x96\x7B\x8C\xEA\x83\x4A\x83\x69"},
    {936, "中文", "\xD6\xD0\xCE\xC4"},
    {949, "한국어", "\xC7\xD1\xB1\xB9\xBE\xEE"},
    {950, "中文", "\xA4\xA4\xA4\xE5"},
};

// Single-byte code pages with the number of bytes their chart gives a
// character (0x00 to 0xFF).
const struct {
  int CodePage;
  int Mapped;
} kSingleByte[] = {{437, 256},  {850, 256},  {852, 256},   {855, 256},   {874, 225},   {1250, 251}, {1253, 239},
                   {1254, 249}, {1257, 244}, {20866, 256}, {21866, 256}, {28592, 256}, {28595, 256}};

TEST(CodePageSystem, EveryCodePageOfTheTableConvertsBothWays) {
  for (const auto& s : kSamples) {
    EXPECT_TRUE(pf::CanConvertCodePage(s.CodePage)) << s.CodePage;
    EXPECT_EQ(pf::Utf8ToCodePage(s.Utf8, s.CodePage), s.Bytes) << s.CodePage;
    EXPECT_EQ(pf::Utf8FromCodePage(s.CodePage, s.Bytes), s.Utf8) << s.CodePage;
    // ASCII stays itself around them.
    EXPECT_EQ(pf::Utf8ToCodePage(std::string("a ") + s.Utf8 + "!", s.CodePage), std::string("a ") + s.Bytes + "!")
        << s.CodePage;
    EXPECT_EQ(pf::Utf8ToCodePage("", s.CodePage), "") << s.CodePage;
    EXPECT_EQ(pf::Utf8FromCodePage(s.CodePage, ""), "") << s.CodePage;
  }
}

TEST(CodePageSystem, CharacterWithoutMappingBecomesOneQuestionMark) {
  // U+2603 (snowman) and U+1F600 (outside the BMP) are in none of them.
  for (const auto& s : kSamples) {
    EXPECT_EQ(pf::Utf8ToCodePage("a☃b\xF0\x9F\x98\x80"
                                 "c",
                                 s.CodePage),
              "a?b?c")
        << s.CodePage;
    EXPECT_EQ(pf::Utf8ToCodePage(std::string("\xF0\x9F\x98\x80") + s.Utf8, s.CodePage), std::string("?") + s.Bytes)
        << s.CodePage;
  }
  // Invalid UTF-8 reads as U+FFFD, which these code pages do not have either.
  EXPECT_EQ(pf::Utf8ToCodePage("a\xFF"
                               "b",
                               1250),
            "a?b");
  EXPECT_EQ(pf::Utf8ToCodePage("a\xD0", 20866), "a?");
}

TEST(CodePageSystem, BytesWithoutCharacterReadAsReplacement) {
  // 0xAA has no character in 1253; a lead byte of 932 at the end has no trail.
  EXPECT_EQ(pf::Utf8FromCodePage(1253,
                                 "a\xAA"
                                 "b"),
            std::string("a") + kReplacement + "b");
  EXPECT_EQ(pf::Utf8FromCodePage(932, "\x93\xFA\x93"), std::string("日") + kReplacement);
}

TEST(CodePageSystem, EverySingleByteCodePageRoundTripsEveryByte) {
  for (const auto& page : kSingleByte) {
    const int cp = page.CodePage;
    int mapped = 0;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string utf8 = pf::Utf8FromCodePage(cp, byte);
      if (utf8 == kReplacement) continue;
      ++mapped;
      EXPECT_EQ(pf::Utf8ToCodePage(utf8, cp), byte) << "code page " << cp << " byte " << b;
    }
    EXPECT_EQ(mapped, page.Mapped) << cp;
  }
}

TEST(CodePageSystem, ShiftStatesAreOpenedAndClosed) {
  // ISO-2022-JP: kanji between ESC $ B and the return to ASCII, ESC ( B.
  EXPECT_EQ(pf::Utf8ToCodePage("日a", 50220), "\x1B$BF|\x1B(Ba");
  EXPECT_EQ(pf::Utf8ToCodePage("a日", 50220), "a\x1B$BF|\x1B(B");
  EXPECT_EQ(pf::Utf8FromCodePage(50220, "a\x1B$BF|\x1B(B"), "a日");
  // A character without a mapping inside the kanji run is ASCII '?': the
  // run is closed for it.
  EXPECT_EQ(pf::Utf8ToCodePage("日☃", 50220), "\x1B$BF|\x1B(B?");
}

TEST(CodePageSystem, CodePageTheSystemDoesNotHavePassesTextThrough) {
  for (int cp : {0, -1, 12345, 99999}) {
    EXPECT_FALSE(pf::CanConvertCodePage(cp)) << cp;
    EXPECT_EQ(pf::Utf8ToCodePage("Łódź", cp), "Łódź") << cp;
    EXPECT_EQ(pf::Utf8FromCodePage(cp, "Łódź"), "Łódź") << cp;
  }
  for (int cp : {866, 1251, 1252, pf::kCodePageUtf8}) EXPECT_TRUE(pf::CanConvertCodePage(cp)) << cp;
}

TEST(CodePageSystem, CutKeepsWholeCharacters) {
  const struct {
    std::string Utf8;
    int CodePage;
    size_t Max;
    std::string Bytes;
  } cases[] = {
      {"abc", 1251, 5, "abc"},
      {"Привет", 1251, 3, "\xCF\xF0\xE8"},
      {"Привет", 866, 4, "\x8F\xE0\xA8\xA2"},
      {"Привет", 20866, 2, "\xF0\xD2"},
      {"aПривет", pf::kCodePageUtf8, 4, "aП"},  // three bytes would split "р"
      {"aПривет", 12345, 4, "aП"},              // passed through: cut as UTF-8
      {"a日本語", 932, 4, "a\x93\xFA"},         // the next kanji needs two bytes
      {"a日本語", 932, 5, "a\x93\xFA\x96\x7B"},
      {"日本", 50220, 7, ""},  // ESC $ B, two bytes, ESC ( B: 8 for one
      {"日本", 50220, 9, "\x1B$BF|\x1B(B"},
      {"日本", 50220, 10, "\x1B$BF|K\\\x1B(B"},
      {"", 932, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pf::Utf8ToCodePageCut(c.Utf8, c.CodePage, c.Max), c.Bytes) << c.CodePage << " " << c.Max;
  // The tables give one byte per character, however long the text.
  EXPECT_EQ(pf::Utf8ToCodePageCut(std::string(300, 'x'), 1251, 255), std::string(255, 'x'));
}

TEST(CodePageSystem, ConversionsOnSeveralThreadsAgree) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures] {
      int& failed = failures[static_cast<size_t>(t)];
      for (int i = 0; i < 200; ++i) {
        const TSample& s = kSamples[static_cast<size_t>(t * 7 + i) % std::size(kSamples)];
        if (pf::Utf8ToCodePage(s.Utf8, s.CodePage) != s.Bytes) ++failed;
        if (pf::Utf8FromCodePage(s.CodePage, s.Bytes) != s.Utf8) ++failed;
        if (pf::Utf8ToCodePage("日a", 50220) != "\x1B$BF|\x1B(Ba") ++failed;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
