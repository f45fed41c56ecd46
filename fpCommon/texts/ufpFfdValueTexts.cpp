/*
 * Turns numeric FFD values into Russian text. Constant tables pair a number with its text and are
 * read in one of two ways: Lookup compares whole values, while BitNames treats the number as a bit
 * position. The mark-check functions instead test the bits of one byte and assemble a sentence
 * from fixed phrases. TagValueMeaning sits on top and picks the function for a tag, which is how
 * the TLV log text gets its explanations. Results depend on the arguments alone, so call order
 * does not matter.
 */
#include "fpCommon/texts/ufpFfdValueTexts.h"

#include <cstdio>
#include <span>
#include <string_view>

namespace {

// Value is a plain number in tables given to Lookup and a bit number in tables given to BitNames.
// Text views a string literal, which lives as long as the program, so a row owns nothing and the
// tables can be constexpr.
struct TValueText {
  int64_t Value;
  std::string_view Text;
};

std::string Lookup(std::span<const TValueText> table, int64_t v, std::string_view otherwise) {
  for (const auto& row : table)
    if (row.Value == v) return std::string(row.Text);
  return std::string(otherwise);
}

// Names of the set bits, in bit order, joined by ", ".
std::string BitNames(std::span<const TValueText> bits, int64_t v) {
  std::string out;
  for (const auto& row : bits) {
    // The unsigned cast makes the shift well defined for negative input; a row's bit number must
    // stay within 0..63. With kAgentBits, v = 5 has bits 0 and 2 set and gives "БАНК. ПЛ. АГЕНТ,
    // ПЛ. АГЕНТ". Set bits without a row are skipped, and 0 gives an empty string.
    if (((static_cast<uint64_t>(v) >> row.Value) & 1u) == 0) continue;
    if (!out.empty()) out += ", ";
    out += row.Text;
  }
  return out;
}

std::string Hex2(int64_t v, bool lower = false) {
  char buf[24];
  // The precision is a minimum: 5 prints as "05", 0x1FF as "1FF". A negative value prints as 16
  // digits, which the buffer still holds.
  std::snprintf(buf, sizeof buf, lower ? "%.2llx" : "%.2llX", static_cast<unsigned long long>(v));
  return buf;
}

// Bits count from 0. The callers reject values outside 0..255 first, so v is not negative here.
bool Bit(int64_t v, int n) { return ((v >> n) & 1) != 0; }

constexpr TValueText kFfdVersions[] = {{0, "1.0 Beta"}, {1, "1.0 New"}, {2, "1.05"}, {3, "1.1"}, {4, "1.2"}};

constexpr TValueText kTaxSystems[] = {
    {0, "Общая"},
    {1, "Упрощенная Доход"},
    {2, "Упрощенная Доход минус Расход"},
    {3, "Единый налог на вмененный доход"},
    {4, "Единый сельскохозяйственный налог"},
    {5, "Патентная система налогообложения"},
};

// Codes 28 and 29 have no row and fall to Lookup's fallback, as does anything outside 1..33.
constexpr TValueText kItemSubjects[] = {
    {1, "ТОВАР"},
    {2, "ПОДАКЦИЗНЫЙ ТОВАР"},
    {3, "РАБОТА"},
    {4, "УСЛУГА"},
    {5, "СТАВКА АЗАРТНОЙ ИГРЫ"},
    {6, "ВЫИГРЫШ АЗАРТНОЙ ИГРЫ"},
    {7, "ЛОТЕРЕЙНЫЙ БИЛЕТ"},
    {8, "ВЫИГРЫШ ЛОТЕРЕИ"},
    {9, "ПРЕДОСТАВЛЕНИЕ РИД"},
    {10, "ПЛАТЕЖ"},
    {11, "АГЕНТСКОЕ ВОЗНАГРАЖДЕНИЕ"},
    {12, "ВЫПЛАТА "},
    {13, "ИНОЙ ПРЕДМЕТ РАСЧЕТА"},
    {14, "ИМУЩЕСТВЕННОЕ ПРАВО"},
    {15, "ВНЕРЕАЛИЗАЦИОННЫЙ ДОХОД"},
    {16, "ИНЫЕ ПЛАТЕЖИ И ВЗНОСЫ"},
    {17, "ТОРГОВЫЙ СБОР"},
    {18, "КУРОРТНЫЙ СБОР"},
    {19, "ЗАЛОГ"},
    {20, "РАСХОД"},
    {21, "ВЗНОСЫ НА ОБЯЗАТЕЛЬНОЕ ПЕНСИОННОЕ СТРАХОВАНИЕ ИП"},
    {22, "ВЗНОСЫ НА ОБЯЗАТЕЛЬНОЕ ПЕНСИОННОЕ СТРАХОВАНИЕ"},
    {23, "ВЗНОСЫ НА ОБЯЗАТЕЛЬНОЕ МЕДИЦИНСКОЕ СТРАХОВАНИЕ ИП"},
    {24, "ВЗНОСЫ НА ОБЯЗАТЕЛЬНОЕ МЕДИЦИНСКОЕ СТРАХОВАНИЕ"},
    {25, "ВЗНОСЫ НА ОБЯЗАТЕЛЬНОЕ СОЦИАЛЬНОЕ СТРАХОВАНИЕ"},
    {26, "ПЛАТЕЖ КАЗИНО"},
    {27, "ВЫДАЧА ДЕНЕЖНЫХ СРЕДСТВ"},
    {30, "АТНМ"},
    {31, "АТМ"},
    {32, "ТНМ"},
    {33, "ТМ"},
};

constexpr TValueText kPaymentMethods[] = {
    {1, "ПРЕДОПЛАТА 100%"},           {2, "ПРЕДОПЛАТА"},        {3, "АВАНС"},          {4, "ПОЛНЫЙ РАСЧЕТ"},
    {5, "ЧАСТИЧНЫЙ РАСЧЕТ И КРЕДИТ"}, {6, "ПЕРЕДАЧА В КРЕДИТ"}, {7, "ОПЛАТА КРЕДИТА"},
};

// Bit number → name.
constexpr TValueText kAgentBits[] = {
    {0, "БАНК. ПЛ. АГЕНТ"}, {1, "БАНК. ПЛ. СУБАГЕНТ"}, {2, "ПЛ. АГЕНТ"}, {3, "ПЛ. СУБАГЕНТ"},
    {4, "ПОВЕРЕННЫЙ"},      {5, "КОМИССИОНЕР"},        {6, "АГЕНТ"},
};

// Positions 0, 3, 4 and 7 have no name and are passed over in silence: 0x24 (bits 2 and 5) gives
// "БСО, В ИНТЕРНЕТ".
constexpr TValueText kUsageBits[] = {
    {1, "АВТОМАТ"},    {2, "БСО"},          {5, "В ИНТЕРНЕТ"},     {6, "АКЦИЗ"},
    {8, "МАРКИРОВКА"}, {9, "УСЛУГИ"},       {10, "АЗАРТНЫЕ ИГРЫ"}, {11, "ЛОТЕРЕЯ"},
    {12, "ЛОМБАРД"},   {13, "СТРАХОВАНИЕ"}, {14, "ТОРГ. АВТОМАТ"}, {15, "ОБЩЕПИТ"},
    {16, "ОПТ. ТОРГ"},
};

constexpr TValueText kGoodsStatuses[] = {
    {1, "штучный товар, реализован"}, {2, "мерный товар, в стадии реализации"}, {3, "штучный товар, возвращен"},
    {4, "часть товара, возвращена"},  {255, "статус товара не изменился"},
};

// The base list for both unit functions; a text changed here also changes the unit name from
// MeasureUnitName, unless kUnitsSentDiffer overrides that code.
constexpr TValueText kUnitsLog[] = {
    {0, "шт/ед"},   {10, "г"},       {11, "кг"},     {12, "т"},     {20, "см"},    {21, "дм"},
    {22, "м"},      {30, "кв. см"},  {31, "кв. дм"}, {32, "кв. м"}, {40, "мл"},    {41, "л"},
    {42, "куб. м"}, {50, "кВт * ч"}, {51, "Гкал"},   {70, "сутки"}, {71, "час"},   {72, "мин"},
    {73, "с"},      {80, "Кбайт"},   {81, "МБайт"},  {82, "Гбайт"}, {83, "Тбайт"}, {255, "-"},
};

// Where the unit name sent to the register differs from the log list.
constexpr TValueText kUnitsSentDiffer[] = {{0, "шт"}, {50, "кВт-ч"}, {81, "Мбайт"}, {255, ""}};

constexpr TValueText kRequestCodes[] = {
    {0, "Запрос имеет корректный формат, в том числе корректный формат кода маркировки"},
    {1, "Запрос имеет некорректный формат"},
    {2, "Указанный в запросе код маркировки имеет некорректный формат (не распознан)"},
};

constexpr TValueText kOismAnswers[] = {
    {1, "Планируемый статус товара корректен"},
    {2, "Планируемый статус товара некорректен"},
    {3, "Оборот товара приостановлен"},
};

constexpr TValueText kLocalCheckReasons[] = {
    {0, "КМ проверен в ФН"},
    {1, "КМ данного типа не подлежит проверки в ФН"},
    {2, "ФН не содержит ключ проверки кода проверки этого КМ"},
    {3, "Проверка невозможна, так как отсутствуют идентификаторы применения GS1 91 и/или 92 или их формат неверный"},
    {4, "Проверка КМ в ФН невозможна по иной причине"},
};

}  // namespace

std::string FfdVersionName(int64_t n) { return Lookup(kFfdVersions, n, "??"); }

std::string FfdVersionTagText(int64_t n) {
  std::string out = "(тег 1209) \"Номер версии ФФД\" " + std::to_string(n) + " - ";
  if (n == 2) return out + "1.05";
  if (n == 3) return out + "1.1";
  if (n == 4) return out + "1.2";
  return out + (n < 5 ? "1.0" : "??");
}

std::string TaxSystemName(int64_t n) { return Lookup(kTaxSystems, n, "??"); }
std::string ItemSubjectName(int64_t v) { return Lookup(kItemSubjects, v, ""); }
std::string PaymentMethodName(int64_t v) { return Lookup(kPaymentMethods, v, ""); }
std::string AgentSignNames(int64_t v) { return BitNames(kAgentBits, v); }
std::string UsageConditionNames(int64_t v) { return BitNames(kUsageBits, v); }
std::string GoodsStatusName(int64_t v) { return Lookup(kGoodsStatuses, v, "??"); }
std::string MeasureUnitLogName(int64_t v) { return Lookup(kUnitsLog, v, "??"); }

std::string MeasureUnitName(int64_t v) {
  // The overriding table has to be searched first. Its row for 255 holds an empty text that must
  // end the search, otherwise the log list would supply "-". Code 50 gives "кВт-ч" from here, and
  // 11 falls through to "кг".
  for (const auto& row : kUnitsSentDiffer)
    if (row.Value == v) return std::string(row.Text);
  return Lookup(kUnitsLog, v, "");
}

std::string MarkCheckResultText(int64_t v) {
  std::string out = "(тег 2004) \"Результат проверки КМ\" ";
  // A value that does not fit one byte is reported in decimal instead of being cut down to its low
  // bits, which could look like a valid result.
  if (v < 0 || v >= 256) return out + "получено некорректное значение " + std::to_string(v);
  out += "0x" + Hex2(v) + " - ";
  out += Bit(v, 0) ? "проверен ФН с использованием КП" : "не может быть проверен ФН с использованием КП";
  // The negative verdict needs bit 0, because without a check there is nothing to have failed. So
  // 3 ends with the positive result, 1 with the negative one, and 0 says just that the check was
  // not possible.
  if (Bit(v, 1))
    out += ", результат положительный";
  else if (Bit(v, 0))
    out += ", результат отрицательный";
  return out;
}

// Takes a second value, so it does not fit the one-argument table of TagValueMeaning and has to be
// called directly.
std::string MarkRequestResultText(int64_t b, int64_t oismAnswer) {
  std::string out = "(тег 2005) \"Результат обработки запроса\" ";
  if (b < 0 || b >= 256) return out + "получено некорректное значение " + std::to_string(b);
  out += "0x" + Hex2(b) + " - ";
  out += Bit(b, 1) ? "Результат проверки КП КМ положительный" : "Результат проверки КП КМ отрицательный";
  // The goods status is added when bit 3 and the OISM answer agree. For b = 0x0A and answer 1 both
  // phrases are positive; bit 3 set with answer 2 is a contradiction and adds nothing.
  if (Bit(b, 3) && oismAnswer == 1)
    out += ", статус товара корректен";
  else if (!Bit(b, 3) && (oismAnswer == 2 || oismAnswer == 3))
    out += ", статус товара некорректен";
  return out;
}

std::string MarkRequestCodeText(int64_t v) {
  return "(тег 2105) \"Коды обработки запроса\" " + std::to_string(v) + " - " + Lookup(kRequestCodes, v, "??");
}

std::string MarkGoodsCheckText(int64_t v) {
  // The prefix is built before the range check, so a rejected value is still visible in
  // hexadecimal.
  std::string out = "Реквизит \"результат проверки сведений о товаре\" (тег 2106) 0x" + Hex2(v, true) + " - ";
  if (v < 0 || v >= 256) return out + "некорректное значение";
  // Bits 0 and 1 fill the first line, 2 and 3 the second, 4 the third. For 0x0f the first two
  // lines are positive and the last names the data-transfer mode, as bit 4 is clear.
  out += Bit(v, 0) ? "проверен" : "не был проверен ФН и (или) ОИСМ";
  out += Bit(v, 1) ? ", результат положительный" : ", результат отрицательный или не был проверен";
  out += "\r\n  ";
  out += Bit(v, 2) ? "проверка статуса ОИСМ выполнена" : "сведения о статусе товара от ОИСМ не получены";
  out += Bit(v, 3) ? ", планируемый статус товара корректен"
                   : ", планируемый статус товара некорректен или сведения о статусе товара от ОИСМ не получены";
  out += "\r\n  ";
  out += Bit(v, 4) ? "результат проверки КП КМ сформирован ККТ, работающей в автономном режиме"
                   : "результат проверки КП КМ и статуса товара сформирован ККТ, работающей в режиме передачи данных";
  return out;
}

std::string OismAnswerText(int64_t v) {
  return "(тег 2109) \"Ответ ОИСМ о статусе товара\" " + std::to_string(v) + " - " + Lookup(kOismAnswers, v, "??");
}

std::string LocalCheckReasonText(int64_t v) {
  return "Причина не проведения локальной проверки " + std::to_string(v) + " - " + Lookup(kLocalCheckReasons, v, "??");
}

std::string TagValueMeaning(int64_t tag, int64_t v) {
  using TMeaning = std::string (*)(int64_t);
  // Every function in the table must take a single int64_t and return a string; a new tag needs
  // just a row, in any position.
  struct TRow {
    int64_t Tag;
    TMeaning Meaning;
  };
  static constexpr TRow kRows[] = {
      {1209, FfdVersionTagText},   {1212, ItemSubjectName},    {1214, PaymentMethodName},   {1222, AgentSignNames},
      {1290, UsageConditionNames}, {2003, GoodsStatusName},    {2004, MarkCheckResultText}, {2105, MarkRequestCodeText},
      {2106, MarkGoodsCheckText},  {2108, MeasureUnitLogName}, {2109, OismAnswerText},      {2110, GoodsStatusName},
  };
  for (const auto& row : kRows)
    if (row.Tag == tag) return row.Meaning(v);
  // Empty tells the caller that the tag has no explanation, so the bare value stands.
  return std::string();
}
