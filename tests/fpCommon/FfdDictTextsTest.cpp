// Value texts: the ones with logic (bit sets, compositions, the two unit
// lists) and the boundaries of the plain lookups.
#include <gtest/gtest.h>

#include "fpCommon/texts/ufpFfdValueTexts.h"

// Codes 0 to 4 have names; the values just outside, 5 and -1, give question marks.
TEST(FfdTexts, FfdVersionNames) {
  EXPECT_EQ(FfdVersionName(0), "1.0 Beta");
  EXPECT_EQ(FfdVersionName(1), "1.0 New");
  EXPECT_EQ(FfdVersionName(2), "1.05");
  EXPECT_EQ(FfdVersionName(3), "1.1");
  EXPECT_EQ(FfdVersionName(4), "1.2");
  EXPECT_EQ(FfdVersionName(5), "??");
  EXPECT_EQ(FfdVersionName(-1), "??");
}

TEST(FfdTexts, Tag1209Text) {
  const std::string prefix = "(тег 1209) \"Номер версии ФФД\" ";
  EXPECT_EQ(FfdVersionTagText(2), prefix + "2 - 1.05");
  EXPECT_EQ(FfdVersionTagText(3), prefix + "3 - 1.1");
  EXPECT_EQ(FfdVersionTagText(4), prefix + "4 - 1.2");
  // This text prints 1.0 for both 0 and 1, while FfdVersionName tells them apart as Beta and New.
  // The two functions can't share one list of names.
  EXPECT_EQ(FfdVersionTagText(1), prefix + "1 - 1.0");
  EXPECT_EQ(FfdVersionTagText(0), prefix + "0 - 1.0");
  EXPECT_EQ(FfdVersionTagText(5), prefix + "5 - ??");
}

TEST(FfdTexts, TaxSystems) {
  EXPECT_EQ(TaxSystemName(0), "Общая");
  EXPECT_EQ(TaxSystemName(2), "Упрощенная Доход минус Расход");
  EXPECT_EQ(TaxSystemName(5), "Патентная система налогообложения");
  // 5 is the last named system, so 6 is the first value past the end.
  EXPECT_EQ(TaxSystemName(6), "??");
}

TEST(FfdTexts, ItemSubjectAndPaymentMethod) {
  EXPECT_EQ(ItemSubjectName(1), "ТОВАР");
  EXPECT_EQ(ItemSubjectName(12), "ВЫПЛАТА ");  // the trailing blank is part of the text
  EXPECT_EQ(ItemSubjectName(27), "ВЫДАЧА ДЕНЕЖНЫХ СРЕДСТВ");
  // The codes have a gap: 27 and 30 are named, 28 is not. Unknown subjects and payment methods
  // give empty text here, not the question marks of the other lookups.
  EXPECT_EQ(ItemSubjectName(28), "");
  EXPECT_EQ(ItemSubjectName(30), "АТНМ");
  EXPECT_EQ(ItemSubjectName(33), "ТМ");
  EXPECT_EQ(ItemSubjectName(0), "");
  EXPECT_EQ(PaymentMethodName(1), "ПРЕДОПЛАТА 100%");
  EXPECT_EQ(PaymentMethodName(7), "ОПЛАТА КРЕДИТА");
  EXPECT_EQ(PaymentMethodName(8), "");
}

TEST(FfdTexts, AgentSignBits) {
  // 5 is bits 0 and 2, so the first and third names appear, joined by a comma and a blank.
  EXPECT_EQ(AgentSignNames(5), "БАНК. ПЛ. АГЕНТ, ПЛ. АГЕНТ");
  EXPECT_EQ(AgentSignNames(0), "");
  EXPECT_EQ(AgentSignNames(64), "АГЕНТ");
  // All seven named bits, listed from the lowest to the highest.
  EXPECT_EQ(AgentSignNames(0x7F),
            "БАНК. ПЛ. АГЕНТ, БАНК. ПЛ. СУБАГЕНТ, ПЛ. АГЕНТ, ПЛ. СУБАГЕНТ, ПОВЕРЕННЫЙ, КОМИССИОНЕР, АГЕНТ");
  EXPECT_EQ(AgentSignNames(0x80), "");  // bit 7 has no name
}

TEST(FfdTexts, UsageConditionBits) {
  // 0x1C000 is bits 14, 15 and 16.
  EXPECT_EQ(UsageConditionNames(0x1C000), "ТОРГ. АВТОМАТ, ОБЩЕПИТ, ОПТ. ТОРГ");
  // Bits 0, 3, 4, 7 have no name; 1 and 8 do.
  EXPECT_EQ(UsageConditionNames(0x19B), "АВТОМАТ, МАРКИРОВКА");
  // A bit past the named ones adds nothing, not even a separator.
  EXPECT_EQ(UsageConditionNames(1LL << 20), "");
}

TEST(FfdTexts, GoodsStatus) {
  EXPECT_EQ(GoodsStatusName(1), "штучный товар, реализован");
  EXPECT_EQ(GoodsStatusName(4), "часть товара, возвращена");
  EXPECT_EQ(GoodsStatusName(255), "статус товара не изменился");
  EXPECT_EQ(GoodsStatusName(5), "??");
}

TEST(FfdTexts, MeasureUnitsSentAndLogged) {
  // One unit code with its text in each of the two lists.
  struct TCase {
    int64_t Code;
    const char* Sent;
    const char* Logged;
  };
  // The lists differ for some codes, as 0, 50 and 81 show, and for unknown ones: 1 falls in a gap
  // and gives empty text when sent but question marks when logged. 255 is known, yet its sent text
  // is also empty.
  const TCase cases[] = {
      {0, "шт", "шт/ед"}, {50, "кВт-ч", "кВт * ч"}, {81, "Мбайт", "МБайт"}, {255, "", "-"},
      {11, "кг", "кг"},   {32, "кв. м", "кв. м"},   {73, "с", "с"},         {83, "Тбайт", "Тбайт"},
      {1, "", "??"},      {84, "", "??"},           {-1, "", "??"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeasureUnitName(c.Code), c.Sent) << c.Code;
    EXPECT_EQ(MeasureUnitLogName(c.Code), c.Logged) << c.Code;
  }
}

TEST(FfdTexts, Tag2004Compositions) {
  const std::string p = "(тег 2004) \"Результат проверки КМ\" ";
  // Bit 0 says whether the check was done and bit 1 whether it was positive; 3 has both.
  EXPECT_EQ(MarkCheckResultText(3), p + "0x03 - проверен ФН с использованием КП, результат положительный");
  EXPECT_EQ(MarkCheckResultText(1), p + "0x01 - проверен ФН с использованием КП, результат отрицательный");
  // With neither bit set the result part is left out, so 0 does not read as negative.
  EXPECT_EQ(MarkCheckResultText(0), p + "0x00 - не может быть проверен ФН с использованием КП");
  EXPECT_EQ(MarkCheckResultText(2),
            p + "0x02 - не может быть проверен ФН с использованием КП, результат положительный");
  // 0xAD is 1010 1101: bit 0 is set and bit 1 clear, so it reads like 1. The higher bits change
  // only the printed number.
  EXPECT_EQ(MarkCheckResultText(0xAD), p + "0xAD - проверен ФН с использованием КП, результат отрицательный");
  // Values above one byte are refused and printed in decimal.
  EXPECT_EQ(MarkCheckResultText(256), p + "получено некорректное значение 256");
}

TEST(FfdTexts, Tag2005WithOismAnswer) {
  const std::string p = "(тег 2005) \"Результат обработки запроса\" ";
  // Bit 1 gives the first half, and 0x0A has bits 1 and 3 set. The status half needs bit 3 and the
  // OISM answer to agree: set with answer 1 is correct, clear with answer 2 or 3 is incorrect. The
  // mixed pairs tested here, 0x0A with 2 and 0x00 with 1, leave it out.
  EXPECT_EQ(MarkRequestResultText(0x0A, 1),
            p + "0x0A - Результат проверки КП КМ положительный, статус товара корректен");
  EXPECT_EQ(MarkRequestResultText(0x0A, 2), p + "0x0A - Результат проверки КП КМ положительный");
  EXPECT_EQ(MarkRequestResultText(0x02, 3),
            p + "0x02 - Результат проверки КП КМ положительный, статус товара некорректен");
  EXPECT_EQ(MarkRequestResultText(0x00, 2),
            p + "0x00 - Результат проверки КП КМ отрицательный, статус товара некорректен");
  EXPECT_EQ(MarkRequestResultText(0x00, 1), p + "0x00 - Результат проверки КП КМ отрицательный");
  EXPECT_EQ(MarkRequestResultText(300, 1), p + "получено некорректное значение 300");
}

TEST(FfdTexts, Tag2106ThreeLines) {
  const std::string p = "Реквизит \"результат проверки сведений о товаре\" (тег 2106) ";
  // The text is three lines with CRLF between them and a two-blank indent. The hex digits are
  // lower case, unlike those of tag 2004.
  EXPECT_EQ(MarkGoodsCheckText(0x0F),
            p + "0x0f - проверен, результат положительный\r\n"
                "  проверка статуса ОИСМ выполнена, планируемый статус товара корректен\r\n"
                "  результат проверки КП КМ и статуса товара сформирован ККТ, работающей в режиме передачи данных");
  // Only bit 4 is set. It selects the autonomous mode in the last line, while the clear low bits
  // give the unchecked wording in the first two.
  EXPECT_EQ(MarkGoodsCheckText(0x10),
            p + "0x10 - не был проверен ФН и (или) ОИСМ, результат отрицательный или не был проверен\r\n"
                "  сведения о статусе товара от ОИСМ не получены, планируемый статус товара некорректен или "
                "сведения о статусе товара от ОИСМ не получены\r\n"
                "  результат проверки КП КМ сформирован ККТ, работающей в автономном режиме");
  EXPECT_EQ(MarkGoodsCheckText(0x100), p + "0x100 - некорректное значение");
}

TEST(FfdTexts, NumberedCodeTexts) {
  EXPECT_EQ(MarkRequestCodeText(1), "(тег 2105) \"Коды обработки запроса\" 1 - Запрос имеет некорректный формат");
  // An unknown code keeps its number in the text. 3 is unknown for tag 2105 but has a name for
  // 2109 below.
  EXPECT_EQ(MarkRequestCodeText(3), "(тег 2105) \"Коды обработки запроса\" 3 - ??");
  EXPECT_EQ(OismAnswerText(3), "(тег 2109) \"Ответ ОИСМ о статусе товара\" 3 - Оборот товара приостановлен");
  EXPECT_EQ(OismAnswerText(0), "(тег 2109) \"Ответ ОИСМ о статусе товара\" 0 - ??");
  EXPECT_EQ(LocalCheckReasonText(0), "Причина не проведения локальной проверки 0 - КМ проверен в ФН");
  EXPECT_EQ(LocalCheckReasonText(5), "Причина не проведения локальной проверки 5 - ??");
}

TEST(FfdTexts, MeaningOnlyForTheListedTags) {
  // Comparing with the other functions keeps the wording in one place; this test checks only which
  // function serves which tag.
  EXPECT_EQ(TagValueMeaning(1222, 5), AgentSignNames(5));
  // Tag 2108 uses the logged list of units, not the sent one, which would give the shorter text
  // for 0.
  EXPECT_EQ(TagValueMeaning(2108, 0), "шт/ед");
  EXPECT_EQ(TagValueMeaning(2110, 3), GoodsStatusName(3));
  EXPECT_EQ(TagValueMeaning(1209, 2), FfdVersionTagText(2));
  // 2005 needs the OISM answer of another tag, so the TLV text leaves it out.
  EXPECT_EQ(TagValueMeaning(2005, 2), "");
  // Empty text means that no meaning is added for the tag.
  EXPECT_EQ(TagValueMeaning(1055, 1), "");
}
