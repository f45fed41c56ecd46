// The tag dictionary: its rows, their kinds and the names the driver's own
// operations print.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "fpCommon/tlv/uTLVTagInfo.h"

namespace {

// One value kind with the tags that must have it in the dictionary.
struct TKindTags {
  TFfdKind Kind;
  std::vector<int> Tags;
};

// Every tag of each kind, as the format defines them; written apart from the
// dictionary so a slip in one shows against the other.
const std::vector<TKindTags>& KindTable() {
  // Built on the first call and kept for the whole run, so returning a reference is fine.
  static const std::vector<TKindTags> t = {
      {TFfdKind::fkStructure,
       {1,    2,    3,    4,    5,    6,    7,    11,   21,   31,   41,   1059, 1068, 1084, 1129, 1130, 1131, 1132,
        1133, 1145, 1146, 1157, 1158, 1163, 1174, 1194, 1223, 1224, 1232, 1233, 1256, 1260, 1261, 1270, 1291, 2007}},
      {TFfdKind::fkString, {1000, 1005, 1008, 1009, 1013, 1016, 1017, 1018, 1021, 1026, 1030, 1036, 1037, 1041, 1044,
                            1046, 1048, 1060, 1073, 1074, 1075, 1085, 1086, 1117, 1171, 1177, 1179, 1187, 1188, 1191,
                            1192, 1196, 1197, 1203, 1208, 1225, 1226, 1227, 1228, 1230, 1231, 1243, 1244, 1245, 1246,
                            1254, 1262, 1263, 1264, 1265, 1272, 1274, 1276, 1278, 1280, 1282, 1292, 1300, 1301, 1302,
                            1303, 1304, 1305, 1306, 1307, 1308, 1309, 1320, 1321, 1322, 1323, 1324, 1325, 2101, 2115}},
      {TFfdKind::fkByte,
       {1001, 1002, 1022, 1050, 1051, 1052, 1053, 1054, 1056, 1101, 1108, 1109, 1110, 1126, 1173, 1189, 1190, 1193,
        1199, 1207, 1209, 1212, 1214, 1221, 1271, 2003, 2006, 2100, 2102, 2105, 2107, 2108, 2109, 2110, 2111}},
      {TFfdKind::fkU16, {1213}},
      {TFfdKind::fkU32, {1038, 1040, 1042, 1097, 1111, 1116, 1118, 1134, 1135, 1144, 2001, 2002, 2104}},
      {TFfdKind::fkBitSet, {1055, 1057, 1062, 1205, 1206, 1222, 1290, 2004, 2005, 2106, 2112, 2113, 2116}},
      {TFfdKind::fkMoney, {1020, 1031, 1043, 1079, 1081, 1102, 1103, 1104, 1105, 1106, 1107, 1136, 1138, 1139, 1140,
                           1141, 1142, 1143, 1183, 1198, 1200, 1201, 1215, 1216, 1217, 1218, 1219, 1220, 1229}},
      {TFfdKind::fkDecimal, {1023}},
      {TFfdKind::fkUnixTime, {1012, 1098, 1178, 1273, 2114}},
      {TFfdKind::fkBytes, {1077, 1078, 1162, 1275, 1277, 1279, 1281, 1283, 2000}},
      {TFfdKind::fkInteger, {1293, 1294}},
      {TFfdKind::fkNone, {0}},
  };
  return t;
}

}  // namespace

TEST(FfdDict, RowsMatchTheKindTableExactly) {
  // Collects the listed tags so that the dictionary can also be checked in the other direction,
  // for rows the table does not have.
  std::set<int> expected;
  for (const auto& k : KindTable()) {
    for (int tag : k.Tags) {
      expected.insert(tag);
      TTagInfo info;
      // Tag 0 is in the table too, so a lookup of 0 must succeed although the same row also serves
      // as the answer for unknown tags.
      ASSERT_TRUE(TagInfo(tag, info)) << tag;
      EXPECT_EQ(info.Tag, tag);
      EXPECT_EQ(info.Kind, k.Kind) << "tag " << tag;
      EXPECT_FALSE(info.Name.empty()) << tag;
    }
  }
  const auto rows = TagDictionary();
  // A new dictionary row needs this number raised as well as an entry in the kind table.
  EXPECT_EQ(rows.size(), 220u);
  EXPECT_EQ(expected.size(), rows.size());
  // Strictly rising tags rule out duplicates as well as disorder. With equal sizes and each row
  // found in the table, both hold the same set of tags.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].Tag, rows[i].Tag) << "row " << i;
  for (const auto& row : rows) EXPECT_EQ(expected.count(row.Tag), 1u) << "extra row " << row.Tag;
}

TEST(FfdDict, NamesOfTheRowsTheDriverPrints) {
  // Names are compared letter by letter, case included: row 1 starts with a capital while row 1008
  // does not.
  const std::vector<std::pair<int, std::string>> names = {
      {1, "Отчет о регистрации"},
      {3, "Кассовый чек"},
      {1008, "телефон или электронный адрес покупателя"},
      {1055, "применяемая система налогообложения"},
      {1059, "предмет расчета"},
      {1162, "код товарной номенклатуры"},
      {1163, "код товара"},
      {1209, "версия ФФД"},
      {1212, "признак предмета расчета"},
      {1214, "признак способа расчета"},
      {1222, "признак агента по предмету расчета"},
      {1228, "ИНН покупателя (клиента)"},
      {1260, "отраслевой реквизит предмета расчета"},
      {1290, "признаки условий применения ККТ"},
      {2106, "результат проверки сведений о товаре"},
      {2116, "вид операции"},
  };
  for (const auto& [tag, name] : names) {
    TTagInfo info;
    ASSERT_TRUE(TagInfo(tag, info));
    EXPECT_EQ(info.Name, name) << tag;
  }
}

TEST(FfdDict, UnknownTagGivesTheFirstRow) {
  TTagInfo info;
  // Fills info from a known tag first, so the loop shows that a failed lookup overwrites the old
  // row and does not leave it in place.
  ASSERT_TRUE(TagInfo(1059, info));
  EXPECT_EQ(info.Kind, TFfdKind::fkStructure);
  EXPECT_EQ(info.Name, "предмет расчета");
  // The list has gaps between real tags, a negative number and both sides of the 16-bit limit. Cut
  // to 16 bits, 65536 would become 0, which is a real row, and the lookup would wrongly succeed;
  // the full value must be compared.
  for (int64_t tag : {9999LL, 8LL, 1003LL, 65535LL, 65536LL, -1LL}) {
    // The result is false, yet info is still filled, with row 0. Callers that need to know whether
    // the tag exists must look at the result.
    EXPECT_FALSE(TagInfo(tag, info)) << tag;
    EXPECT_EQ(info.Tag, 0);
    EXPECT_EQ(info.Kind, TFfdKind::fkNone);
    EXPECT_EQ(info.Name, "неопределён");
  }
  // TagName does not pass on the name of the first row for an unknown tag but gives question
  // marks.
  EXPECT_EQ(TagName(9999), "??");
  EXPECT_EQ(TagName(1228), "ИНН покупателя (клиента)");
}
