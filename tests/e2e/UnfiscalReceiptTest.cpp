// Unfiscal blocks inside a receipt: lines go out with PrintReq, embedded
// blocks of items print ahead of or behind the item by their Position.
#include "tests/e2e/UnfiscalTestFixture.h"

namespace e2e {
namespace {

using sim::cmdAddItem;
using sim::cmdPrintReq;
using sim::cmdPrintTEXT;

class UnfiscalReceiptTest : public TUnfTest {};

// The tag alone does not choose the command, the place does: here the block sits in the receipt's
// header, below it is the document root. The text moves from the third field to the first between
// the two commands.
TEST_F(UnfiscalReceiptTest, HeaderLineInsideAReceiptUsesPrintReq) {
  StartIdle();
  const std::string block = "<Unfiscal><TextLine Text='Добро пожаловать' FontNum='1' BigHeight='1'/></Unfiscal>";
  ASSERT_EQ(Fiscal(Sale(Item(), block)), 0) << LastMessage();
  EXPECT_TRUE(Sent(cmdPrintTEXT).empty());
  ASSERT_EQ(Sent(cmdPrintReq).size(), 1u);
  EXPECT_EQ(Fields(Sent(cmdPrintReq)[0]), (std::vector<std::string>{"0", "17", "Добро пожаловать", "", "", ""}));
  // The log spells out the font field sent above: 17 is font 1 with double height.
  EXPECT_TRUE(LogHas("17{FontNum: 1(Шрифт 9х17), DoubleHeight}"));

  // The same element as a document of its own goes out with PrintTEXT.
  Sim().ClearJournal();
  ASSERT_EQ(Unfiscal("<TextLine Text='Добро пожаловать' FontNum='1' BigHeight='1'/>"), 0) << LastMessage();
  EXPECT_TRUE(Sent(cmdPrintReq).empty());
  ASSERT_EQ(Sent(cmdPrintTEXT).size(), 1u);
  EXPECT_EQ(Fields(Sent(cmdPrintTEXT)[0]), (std::vector<std::string>{"Добро пожаловать", "17"}));
}

TEST_F(UnfiscalReceiptTest, LongLineInsideAReceiptIsCutTo72Bytes) {
  StartIdle();
  ASSERT_EQ(Fiscal(Sale(Item(), "<Unfiscal><TextLine Text='" + std::string(100, 'z') + "'/></Unfiscal>")), 0)
      << LastMessage();
  // One request is expected, so the 28 bytes past the cut are dropped rather than sent as a second
  // line. Fields count from 1, and the text is the third.
  ASSERT_EQ(Sent(cmdPrintReq).size(), 1u);
  EXPECT_EQ(Sent(cmdPrintReq)[0].Field(3), std::string(72, 'z'));
}

TEST_F(UnfiscalReceiptTest, ItemBlockPrintsByPosition) {
  const struct {
    const char* Position;  // attribute text, "" = absent
    bool Before;
  } cases[] = {{" Position='Before'", true}, {" Position='After'", false}, {"", false}};
  StartIdle();
  for (const auto& c : cases) {
    Sim().ClearJournal();
    const std::string block = std::string("<Unfiscal") + c.Position + "><TextLine Text='к товару'/></Unfiscal>";
    ASSERT_EQ(Fiscal(Sale(Item(block))), 0) << c.Position << ": " << LastMessage();
    std::vector<int> order;
    for (int code : Codes())
      if (code == cmdAddItem || code == cmdPrintReq) order.push_back(code);
    const std::vector<int> expected = c.Before ? std::vector<int>{cmdPrintReq, cmdAddItem}
                                               : std::vector<int>{cmdAddItem, cmdPrintReq};
    EXPECT_EQ(order, expected) << c.Position;
  }
}

}  // namespace
}  // namespace e2e
