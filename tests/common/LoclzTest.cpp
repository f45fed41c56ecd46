#include <gtest/gtest.h>

#include "common/uCommon.h"
#include "common/uLoclz.h"
#include "support/Files.h"

namespace {

// The pieces are pasted in unescaped, so the caller must pass valid markup. charsetAttr is a whole
// attribute, or empty to leave it out.
std::string Xliff(const std::string& language, const std::string& charsetAttr, const std::string& units) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xliff version=\"1.2\"><file target-language=\"" + language +
         "\" " + charsetAttr + "><body>" + units + "</body></file></xliff>";
}

std::string Unit(const std::string& source, const std::string& target) {
  return "<trans-unit><source>" + source + "</source><target>" + target + "</target></trans-unit>";
}

class LoclzTest : public ::testing::Test {
 protected:
  std::string Base() const { return dir.File("XeloViki"); }
  support::TTempDir dir;
  TDict dict;
};

TEST_F(LoclzTest, NoFilesLeavesTextsAndCyrillicCodePage) {
  dict.SetLanguageAt(Base(), "ENG");
  // A text without a translation comes back unchanged, which is also how later tests recognise a
  // file that was not loaded.
  EXPECT_EQ(dict.Translate("Проверьте время на кассе!"), "Проверьте время на кассе!");
  EXPECT_EQ(dict.Translate(""), "");
  EXPECT_EQ(dict.Charset(), 204);
  EXPECT_EQ(dict.CodePage(), 1251);
}

TEST_F(LoclzTest, ExactNameSkipsLanguageCheckWildcardRequiresIt) {
  support::WriteFile(Base() + ".ENG.xlf",
                     Xliff("de", "", Unit("Один", "One") + Unit("Общий", "from exact") + Unit("Пустой", "")));
  support::WriteFile(Base() + ".extra.xlf", Xliff("ENG", "", Unit("Два", "Two") + Unit("Общий", "from wildcard")));
  support::WriteFile(Base() + ".other.xliff", Xliff("RUS", "", Unit("Три", "Three")));
  support::WriteFile(Base() + ".lower.xlf", Xliff("eng", "", Unit("Четыре", "Four")));
  support::WriteFile(Base() + ".bad.xlf", "<xliff><file target-language=\"ENG\"><body>");
  support::WriteFile(Base() + ".root.xlf", "<notxliff><file target-language=\"ENG\"><body>" + Unit("Пять", "Five") +
                                               "</body></file></notxliff>");
  support::WriteFile(dir.File("Other.ENG.xlf"), Xliff("ENG", "", Unit("Шесть", "Six")));

  dict.SetLanguageAt(Base(), "ENG");
  EXPECT_EQ(dict.Translate("Один"), "One");
  EXPECT_EQ(dict.Translate("Два"), "Two");
  EXPECT_EQ(dict.Translate("Общий"), "from exact");  // the exact-name file loads last
  EXPECT_EQ(dict.Translate("Пустой"), "");           // a unit without a translation
  EXPECT_EQ(dict.Translate("Три"), "Три");
  EXPECT_EQ(dict.Translate("Четыре"), "Четыре");  // language compared exactly
  EXPECT_EQ(dict.Translate("Пять"), "Пять");
  EXPECT_EQ(dict.Translate("Шесть"), "Шесть");  // another module's file
  // Keys compare without regard to case, Cyrillic included.
  EXPECT_EQ(dict.Translate("ОДИН"), "One");
  EXPECT_EQ(dict.Translate1251(Utf8To1251("два")), "Two");

  // Reloading clears what the previous language brought.
  dict.SetLanguageAt(Base(), "RUS");
  EXPECT_EQ(dict.Translate("Три"), "Three");
  EXPECT_EQ(dict.Translate("Один"), "Один");
}

TEST_F(LoclzTest, CharsetDecidesCodePage) {
  const struct {
    const char* attr;
    int charset;
    int codePage;
  } cases[] = {
      {"ozmilng:charset=\"85\"", 85, 65001},
      {"ozmilng:charset=\"204\"", 204, 1251},
      {"ozmilng:charset=\"238\"", 238, 1250},
      {"ozmilng:charset=\"1\"", 1, 0},
      {"ozmilng:charset=\"99\"", 99, 0},
      {"ozmilng:charset=\"x\"", 204, 1251},
      {"", 204, 1251},
  };
  for (const auto& c : cases) {
    support::WriteFile(Base() + ".ENG.xlf", Xliff("ENG", c.attr, Unit("a", "b")));
    dict.SetLanguageAt(Base(), "ENG");
    EXPECT_EQ(dict.Charset(), c.charset) << c.attr;
    EXPECT_EQ(dict.CodePage(), c.codePage) << c.attr;
  }
}

TEST_F(LoclzTest, FormatTranslatedFallsBackWhenPlaceholdersDoNotFit) {
  support::WriteFile(Base() + ".ENG.xlf",
                     Xliff("ENG", "",
                           Unit("Осталось %d документов", "%d documents left") +
                               Unit("Документ %d", "Document %d of %d") + Unit("Сумма %d", "Sum %s") +
                               Unit("Счётчик %d", "Counter %n") + Unit("Два %d и %s", "Two %d") +
                               Unit("Позиция %d", "Position %1$d")));
  dict.SetLanguageAt(Base(), "ENG");
  EXPECT_EQ(dict.FormatTranslated("Осталось %d документов", 3), "3 documents left");
  EXPECT_EQ(dict.FormatTranslated("Документ %d", 5), "Document %d of %d Документ 5");
  EXPECT_EQ(dict.FormatTranslated("Сумма %d", 7), "Sum %s Сумма 7");
  EXPECT_EQ(dict.FormatTranslated("Счётчик %d", 1), "Counter %n Счётчик 1");
  EXPECT_EQ(dict.FormatTranslated("Два %d и %s", 2, "x"), "Two 2");  // fewer placeholders are fine
  EXPECT_EQ(dict.FormatTranslated("Позиция %d", 4), "Position %1$d Позиция 4");
  EXPECT_EQ(dict.FormatTranslated("Нет перевода %d", 1), "Нет перевода 1");
  EXPECT_EQ(dict.FormatTranslated1251(Utf8To1251("Осталось %d документов").c_str(), 9), "9 documents left");
}

TEST(FormatConversions, Fit) {
  const struct {
    const char* original;
    const char* candidate;
    bool fit;
  } cases[] = {
      {"%d %s", "%s %d", false},   {"%d %s", "%i %s", true}, {"%u", "%x", true},   {"%d", "%ld", false},
      {"%lld", "%lld", true},      {"%5.2f", "%g", true},    {"%*d", "%s", false}, {"%*d", "%*d", true},
      {"100%% %d", "%d %%", true}, {"%d", "%", false},       {"%d", "%q", false},  {"%p", "%p", true},
      {"%s", "%c", false},         {"%c", "%d", true},       {"", "", true},       {"%d", "%-08d", true},
      {"%d", "%.3d", true},        {"%d", "%2$d", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatConversionsFit(c.original, c.candidate), c.fit) << c.original << " / " << c.candidate;
}

}  // namespace
