// Binary TLV: building records, finding tags in register data and the log
// text, including every kind of truncation.
#include <gtest/gtest.h>

#include "common/uCommon.h"
#include "fpCommon/tlv/uTLVUtils.h"

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

std::string Rec(uint16_t tag, const std::string& value) { return TlvRecord(tag, value); }

}  // namespace

TEST(TlvRecord, TagAndLengthLittleEndian) {
  // Four header bytes come before the value: the tag, 1171 = 0x0493, then the length, each with
  // its low byte first.
  EXPECT_EQ(Rec(1171, "123"), Bytes({0x93, 0x04, 0x03, 0x00, '1', '2', '3'}));
  EXPECT_EQ(Rec(0xFFFF, ""), Bytes({0xFF, 0xFF, 0x00, 0x00}));
  // 0xFFFF is the longest value a two-byte length can hold. One byte more would wrap to length 0,
  // so it raises instead.
  EXPECT_EQ(Rec(1, std::string(0xFFFF, 'a')).size(), 0xFFFFu + 4);
  EXPECT_THROW(Rec(1, std::string(0x10000, 'a')), TTlvError);
}

TEST(FindTlvValue, TopLevelAndInsideDictionaryStructures) {
  const std::string reg = Rec(1, Rec(1018, "7700") + Rec(1290, PackLE32(0x4000)) + Rec(1062, "\x01"));
  std::string v;
  ASSERT_TRUE(FindTlvValue(1290, reg, v));
  EXPECT_EQ(UnpackLE(v), 0x4000u);
  // The value of a structure is all of its inner records, which is everything after its own
  // four-byte header.
  ASSERT_TRUE(FindTlvValue(1, reg, v));
  EXPECT_EQ(v, reg.substr(4));
  EXPECT_FALSE(FindTlvValue(1209, reg, v));
}

TEST(FindTlvValue, GoesOnAfterAStructureWithoutTheTag) {
  // The search for 1222 enters 1224 first and finds nothing there; it must then go on with the
  // record after it. 1226 sits in the last structure, so it is reached only if the walk gets
  // through all three.
  const std::string data = Rec(1224, Rec(1171, "1")) + Rec(1222, "\x02") + Rec(1059, Rec(1226, "inn"));
  std::string v;
  ASSERT_TRUE(FindTlvValue(1222, data, v));
  EXPECT_EQ(v, "\x02");
  ASSERT_TRUE(FindTlvValue(1226, data, v));
  EXPECT_EQ(v, "inn");
}

TEST(FindTlvValue, OnlyDictionaryStructuresAreEntered) {
  // 1171 is a string and 9999 unknown: their values are not records to search.
  const std::string inner = Rec(1290, "\x01");
  std::string v;
  EXPECT_FALSE(FindTlvValue(1290, Rec(1171, inner) + Rec(9999, inner), v));
  EXPECT_TRUE(FindTlvValue(1290, Rec(1260, inner), v));
}

TEST(FindTlvValue, TruncatedDataNeverReadsPast) {
  std::string v;
  EXPECT_FALSE(FindTlvValue(1, "", v));
  // A single byte equal to the low half of the tag must not count as a match.
  EXPECT_FALSE(FindTlvValue(0x0137, Bytes({0x37}), v));
  // The tag is complete (0x0437 is 1079), but one byte is not a length, so there is no value to
  // return.
  EXPECT_FALSE(FindTlvValue(1079, Bytes({0x37, 0x04, 0x01}), v));
  // Length claims more than there is: the value is what remains.
  ASSERT_TRUE(FindTlvValue(1079, Bytes({0x37, 0x04, 0x09, 0x00, 0x02}), v));
  EXPECT_EQ(v, "\x02");
  // A structure cut short, with a half record inside.
  EXPECT_FALSE(FindTlvValue(1171, Bytes({0xC8, 0x04, 0x10, 0x00, 0x93, 0x04, 0x05}), v));
}

TEST(FindTlvValue, DeepNestingNeedsNoRecursion) {
  // 10000 structures of tag 1, each holding the next, around one record.
  const std::string inner = Rec(1290, "\x07");
  const size_t depth = 10000;
  std::string data;
  // Each header's length covers the headers inside it plus the 5-byte record: 4 * 9999 + 5 = 40001
  // for the outermost, 5 for the innermost. The cast to 16 bits holds up to a depth of 16383;
  // beyond that the outer lengths would wrap.
  for (size_t i = 0; i < depth; ++i)
    data += PackLE16(1) + PackLE16(static_cast<uint16_t>(4 * (depth - 1 - i) + inner.size()));
  data += inner;
  std::string v;
  ASSERT_TRUE(FindTlvValue(1290, data, v));
  EXPECT_EQ(v, "\x07");
  EXPECT_FALSE(TlvToText(data).empty());
}

TEST(TlvToText, MoneyValue) {
  // Money is held in hundredths, and a single byte is enough: 2 gives 0.02.
  EXPECT_EQ(TlvToText(Bytes({0x37, 0x04, 0x01, 0x00, 0x02})),
            "тег 1079 (цена за единицу предмета расчета с учетом скидок и наценок) = 0.02");
}

TEST(TlvToText, Truncations) {
  EXPECT_EQ(TlvToText(""), "");
  EXPECT_EQ(TlvToText(Bytes({0x37})), " ? too short tag field ?");
  // The tag's name is written as soon as the tag is read, so it comes before the complaint about
  // the length.
  EXPECT_EQ(TlvToText(Bytes({0x37, 0x04, 0x01})),
            "тег 1079 (цена за единицу предмета расчета с учетом скидок и наценок)"
            " ? too short length field ?");
  // Five bytes are claimed and two are there. The note comes first, then the value of what
  // remains: 0x3039 is 12345, shown as 123.45.
  EXPECT_EQ(
      TlvToText(Bytes({0x37, 0x04, 0x05, 0x00, 0x39, 0x30})),
      "тег 1079 (цена за единицу предмета расчета с учетом скидок и наценок) ? too short length field ? = 123.45");
  // A second entry cut short after a complete one.
  EXPECT_EQ(TlvToText(Rec(1038, PackLE32(12)) + "\x01"), "тег 1038 (номер смены) = 12,  ? too short tag field ?");
}

TEST(TlvToText, ValueByKind) {
  struct TCase {
    std::string Data;
    std::string Text;
  };
  const TCase cases[] = {
      {Rec(1054, "\x01"), "тег 1054 (признак расчета) = 1"},
      {Rec(1213, PackLE16(500)), "тег 1213 (ресурс ключей ФП) = 500"},
      {Rec(1213, "\x01"), "тег 1213 (ресурс ключей ФП) = ??"},
      {Rec(1038, Bytes({1, 2, 3})), "тег 1038 (номер смены) = ??"},
      {Rec(1055, Bytes({0x01, 0x02})), "тег 1055 (применяемая система налогообложения) = 0201h "},
      {Rec(1031, PackLE32(123456)), "тег 1031 (сумма по чеку (БСО) наличными) = 1234.56"},
      {Rec(1031, Bytes({0x05})), "тег 1031 (сумма по чеку (БСО) наличными) = 0.05"},
      {Rec(1023, Bytes({0x03, 0xE8, 0x03})), "тег 1023 (количество предмета расчета) = 1.000"},
      {Rec(1023, Bytes({0x00, 0x07})), "тег 1023 (количество предмета расчета) = 7"},
      {Rec(1012, PackLE32(1710498030)), "тег 1012 (дата, время) = 15.03.2024 10:20"},
      {Rec(1012, Bytes({1, 2})), "тег 1012 (дата, время) = ??"},
      {Rec(1048, Bytes({0x8E, 0x8E, 0x8E, 0x20, 0x90})), "тег 1048 (наименование пользователя) = ООО Р"},
      {Rec(1162, Bytes({0x04, 0x2E, 0xFF})), "тег 1162 (код товарной номенклатуры) = 04 2E FF"},
      {Rec(1293, Bytes({0x10, 0x27})), "тег 1293 (числитель) = 10000"},
      {Rec(9999, "abc"), "тег 9999 (\?\?) = ??"},
      {Rec(1000, ""), "тег 1000 (наименование документа) = "},
  };
  for (const auto& c : cases) EXPECT_EQ(TlvToText(c.Data), c.Text);
}

TEST(TlvToText, MeaningsOfListedTags) {
  // 0x05 has bits 0 and 2 set, and the names of the set bits are joined with commas.
  EXPECT_EQ(TlvToText(Rec(1222, "\x05")),
            "тег 1222 (признак агента по предмету расчета) = 05h  (БАНК. ПЛ. АГЕНТ, ПЛ. АГЕНТ)");
  // The string is built by count because the literal "\0" would convert to an empty one.
  EXPECT_EQ(TlvToText(Rec(2108, std::string(1, '\0'))), "тег 2108 (мера количества предмета расчета) = 0 (шт/ед)");
  EXPECT_EQ(TlvToText(Rec(1209, "\x04")), "тег 1209 (версия ФФД) = 4 ((тег 1209) \"Номер версии ФФД\" 4 - 1.2)");
  // 1222 with no bit named: no brackets at all.
  EXPECT_EQ(TlvToText(Rec(1222, "\x80")), "тег 1222 (признак агента по предмету расчета) = 80h ");
  // 0x1C000 is 0x4000 + 0x8000 + 0x10000, hence three names. The hex text has two digits for each
  // byte of the value.
  EXPECT_EQ(TlvToText(Rec(1290, PackLE32(0x1C000))),
            "тег 1290 (признаки условий применения ККТ) = 0001C000h  (ТОРГ. АВТОМАТ, ОБЩЕПИТ, ОПТ. ТОРГ)");
}

TEST(TlvToText, StructuresExpandInPlace) {
  // The text does not mark where a structure ends: 1054 lies outside 1059 but follows it with the
  // same comma as an inner record.
  const std::string data = Rec(1059, Rec(1030, "A") + Rec(1224, Rec(1171, "1"))) + Rec(1054, "\x01");
  EXPECT_EQ(TlvToText(data),
            "тег 1059 (предмет расчета) = тег 1030 (наименование предмета расчета) = A, "
            "тег 1224 (данные поставщика) = тег 1171 (телефон поставщика) = 1, "
            "тег 1054 (признак расчета) = 1");
  // A cut inside the structure ends only the structure's text.
  const std::string cut = Rec(1224, Bytes({0x93})) + Rec(1054, "\x02");
  EXPECT_EQ(TlvToText(cut), "тег 1224 (данные поставщика) =  ? too short tag field ?, тег 1054 (признак расчета) = 2");
}
