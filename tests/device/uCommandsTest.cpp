// Lookups in the register's tables.
#include "device/uCommands.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The samples cover the first entry, code 0x00, and codes up to 0xB5, and check both directions:
// enumerator to entry and code back to enumerator.
TEST(CommandsTest, CommandTableIsIndexedByTheEnumerator) {
  struct TCase {
    TCommand Command;
    uint8_t Code;
    const char* Name;
  } cases[] = {{TCommand::GetStatusFlags, 0x00, "GetStatusFlags"},
               {TCommand::GetExtendErrInfo, 0x06, "GetExtendErrInfo"},
               {TCommand::OpenDoc, 0x30, "OpenDoc"},
               {TCommand::AddItem, 0x42, "AddItem"},
               {TCommand::Marking, 0x79, "Marking"},
               {TCommand::TechnologZero, 0xA2, "TechnologZero"},
               {TCommand::GetCKLdocs, 0xB5, "GetCKLdocs"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CommandInfo(c.Command).Code, c.Code);
    EXPECT_STREQ(CommandInfo(c.Command).Name, c.Name);
    TCommand found;
    ASSERT_TRUE(FindCommand(c.Code, found));
    EXPECT_EQ(found, c.Command);
  }
  EXPECT_STREQ(CommandInfo(TCommand::PrintTEXT).Description, "Печать текста");
  TCommand none;
  // 0x07 is a gap between the codes, so the lookup has to report failure instead of the nearest
  // entry.
  EXPECT_FALSE(FindCommand(0x07, none));
  // Codes rise through the table and names are unique: no entry slipped.
  std::set<std::string> names;
  for (int i = 0; i < kCommandCount; ++i) {
    const auto& e = CommandInfo(static_cast<TCommand>(i));
    if (i > 0) {
      // Strictly greater also rules out two entries with the same code.
      EXPECT_GT(e.Code, CommandInfo(static_cast<TCommand>(i - 1)).Code) << e.Name;
    }
    names.insert(e.Name);
  }
  // A set drops repeated names, so a full count means that they all differ.
  EXPECT_EQ(names.size(), static_cast<size_t>(kCommandCount));
}

TEST(CommandsTest, NumberedTablesHaveTheirSizesAndGaps) {
  EXPECT_EQ(ShiftDataRequests().size(), 18u);
  EXPECT_EQ(DeviceInfoRequests().size(), 21u);
  EXPECT_EQ(ReceiptDataRequests().size(), 2u);
  EXPECT_EQ(ErrorInfoRequests().size(), 2u);
  EXPECT_EQ(FNInfoRequests().size(), 20u);
  EXPECT_EQ(MarkingRequests().size(), 15u);
  EXPECT_EQ(SettingNumbers().size(), 46u);
  EXPECT_EQ(DocumentTypes().size(), 8u);
  EXPECT_EQ(DiscountTypes().size(), 3u);
  // Position and number are different things: position 16 holds number 21, and 13 is a gap, for
  // which the search gives -1.
  EXPECT_EQ(DeviceInfoRequests()[16].Number, 21);
  EXPECT_EQ(FindNumberIndex(DeviceInfoRequests(), 21), 16);
  EXPECT_EQ(FindNumberIndex(DeviceInfoRequests(), 13), -1);
  EXPECT_EQ(SettingNumbers().back().Number, 204);
  // Position 3 is one past the end of three entries. The result is an entry numbered -1, not a
  // read outside the table.
  EXPECT_EQ(NumberedEntry(DiscountTypes(), 3).Number, -1);
  EXPECT_STREQ(NumberedEntry(DocumentTypes(), 7).Text, "Возврат расхода");
}

TEST(CommandsTest, ErrorTextsAndLockBits) {
  EXPECT_EQ(DeviceErrorCodeText(0x08), "0x08(Конец бумаги)");
  // A code without a text keeps its brackets, left empty.
  EXPECT_EQ(DeviceErrorCodeText(0x12), "0x12()");
  EXPECT_EQ(DeviceErrorCodeText(0x7E), "0x7e(В реквизите 2007 содержится КМ, который ранее не проверялся в ФН)");
  EXPECT_STREQ(DeviceErrorText(0x20), "Фатальная ошибка, причины уточнить в \"Статусе фатальных ошибок\"");
  // The literal is split because two question marks followed by a closing bracket form a trigraph.
  // Joined, the expected text has both marks inside the brackets.
  EXPECT_EQ(ExtendedErrorCodeText(36),
            "36(?"
            "?)");
  EXPECT_EQ(ExtendedErrorCodeText(1), "1(Не была вызвана функция “Начало работы”)");
  EXPECT_EQ(ExtendedErrorCodeText(94), "94(Слишком большое изображение)");
  // 0x82 is 1000 0010 in binary, so bits 1 and 7 are listed, lowest first.
  EXPECT_EQ(FNLockBitsText(0x82), "1(ФН не найден), 7(ФН заполнен)");
  EXPECT_EQ(FNLockBitsText(0), "");
  EXPECT_EQ(FNLockBitsText(0x100), "");  // only bits 0..7 mean something
}

TEST(CommandsTest, ModelsAndDeviceParameters) {
  ASSERT_EQ(PrinterModels().size(), 6u);
  EXPECT_STREQ(PrinterModels()[0].Name, "Пирит 2Ф");
  EXPECT_EQ(PrinterModels()[0].FontList, 1);
  EXPECT_EQ(PrinterModels()[5].FontList, 0);
  ASSERT_EQ(DeviceParameters().size(), 5u);
  EXPECT_STREQ(DeviceParameters()[1].Key, "BaudRate");
  // Defaults are kept as text, even for a number.
  EXPECT_STREQ(DeviceParameters()[1].Default, "57600");
  EXPECT_EQ(DeviceParameters()[4].Type, 0);
}

}  // namespace
