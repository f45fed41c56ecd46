// Sale and return receipts that go through: command order, fields, payments,
// item details and the status record the host gets back.
#include "platform/pfCodePage.h"
#include "tests/e2e/ReceiptTestFixture.h"

namespace e2e {
namespace {

using sim::cmdAddItem;
using sim::cmdCloseDoc;
using sim::cmdOpenDoc;
using sim::cmdPayment;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class ReceiptFlowTest : public TReceiptTest {};

TEST_F(ReceiptFlowTest, OneItemReceiptSendsTheShortestSequence) {
  StartIdle();
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000))), 0) << LastMessage();
  // Comparing the whole list fixes the order and also rules out extras: requisites (0x24), a
  // discount (0x45) and text lines (0x49) must not appear unless the document asks for them.
  EXPECT_EQ(Commands(), (std::vector<int>{0x00, 0x78, 0x30, 0x42, 0x44, 0x47, 0x31}));
  EXPECT_EQ(Sent(0x78).at(0).Field(1), "7");
  // Fields() gives a vector indexed from 0, while Field(n) counts from 1, so the leading "2" here,
  // a sale, is what Field(1) returns in the tests below.
  EXPECT_EQ(Fields(Sent(cmdOpenDoc).at(0)), (std::vector<std::string>{"2", "1", "Кассир Иванова", "1", "0"}));
  // A paper receipt without customer: ten fields, the contact empty, flags 0.
  const auto close = Fields(Sent(cmdCloseDoc).at(0));
  ASSERT_EQ(close.size(), 10u);
  EXPECT_EQ(close[0], "0");
  EXPECT_EQ(close[1], "");
  EXPECT_EQ(close[2], "0");
  EXPECT_EQ(Sim().State().ReceiptsInShift, 1);
  EXPECT_FALSE(DocumentOpen());
  EXPECT_TRUE(LogHas("exit Xelo.FiscalDocument["));
  // The item's measure (FFD 1.2) is logged with its dictionary text.
  EXPECT_TRUE(LogHas("0(шт/ед)"));
}

// The document type is matched exactly, so a trailing blank makes it unsupported, and the message
// keeps that blank. A wrong root or type gives 303, while a missing attribute surfaces as an
// exception with code 8.
TEST_F(ReceiptFlowTest, NothingToDoAndUnreadableDocuments) {
  StartIdle();
  EXPECT_EQ(Fiscal("<FiscalDocument DocType='Nothing'/>"), 0);
  EXPECT_EQ(Fiscal("<FiscalDocument DocType='Receipt '/>"), 303) << "only Nothing asks for nothing";
  EXPECT_EQ(LastMessage(), "Неподдерживаемый тип документа: Receipt ");
  EXPECT_EQ(Fiscal("<Unfiscal/>"), 303);
  EXPECT_EQ(LastMessage(), "FiscalDocument xml root element is not FiscalDocument");
  EXPECT_TRUE(LogHas("FiscalDocument xml root element is not FiscalDocument in FiscalDocument.Create()"));
  EXPECT_EQ(Fiscal("<FiscalDocument/>"), 8);
  EXPECT_EQ(LastMessage(), "Unprocessed exception: FiscalDocument - DocType attribute is absent");

  // The customer display expects the opposite root: Unfiscal is accepted and FiscalDocument
  // refused. The second call passes 0x10 so that the flags can be recognised in the log, where
  // they appear as eight hex digits.
  EXPECT_EQ(XeloCustomerDisplay(Number, "<Unfiscal><TextLine Text='Итого 50.00'/></Unfiscal>", 0), 0);
  EXPECT_EQ(XeloCustomerDisplay(Number, "<FiscalDocument/>", 0x10), 303);
  EXPECT_TRUE(LogHas("Unfiscal xml root element is not Unfiscal in CustomerDisplay()"));
  EXPECT_TRUE(LogHas("exit Xelo.CustomerDisplay["));
  EXPECT_TRUE(LogHas("](00000010) = AssertInvalidXMLParams"));
  // Covers every call above, including the two that returned 0: none of them sent the register a
  // command.
  EXPECT_TRUE(Sim().Journal().empty());
}

TEST_F(ReceiptFlowTest, ManyItemsWithMixedPaymentsAndChange) {
  StartIdle();
  std::string items;
  for (int i = 0; i < 5; ++i) {
    TItemXml it;
    it.Name = "Товар " + std::to_string(i + 1);
    it.Code = "C" + std::to_string(i + 1);
    // Quantity is in thousandths and price in hundredths. The second item has 1500 and 2000, that
    // is 1.5 pieces at 20.00, or 30.00. The step of 500 mixes whole and fractional quantities.
    it.Quantity = 1000 + 500 * i;
    it.Price = 1000 * (i + 1);
    items += ItemXml(it);
  }
  // Total 10+30+60+100+150 = 350.00; 200 by card, 50 and 150 in cash: 50 change.
  const std::string payments = PayXml(0, 5000, "Нал1") + PayXml(1, 20000, "Карта") + PayXml(0, 15000, "Нал2");
  XeloStatus st = NewStatus();
  int32_t filled = 0;
  ASSERT_EQ(Fiscal(DocXml("Receipt", items, payments), &st, &filled), 0) << LastMessage();

  const auto added = Sent(cmdAddItem);
  ASSERT_EQ(added.size(), 5u);
  EXPECT_EQ(added[2].Field(6), "3") << "position numbers count from 1";
  EXPECT_EQ(added[1].Field(3), "1.5");
  const auto paid = Sent(cmdPayment);
  ASSERT_EQ(paid.size(), 3u);
  // The card was second in the document but is sent first; the two cash payments follow in their
  // own order.
  EXPECT_EQ(paid[0].Field(1), "1");
  EXPECT_EQ(paid[1].Field(3), "Нал1");
  EXPECT_EQ(paid[2].Field(3), "Нал2");
  const sim::TRegisterState s = Sim().State();
  EXPECT_EQ(s.Last.Total, 35000);
  EXPECT_EQ(s.Last.Change, 5000);
  // The drawer starts at 1000.00, takes 200.00 in cash and gives 50.00 back. The card payment does
  // not touch it.
  EXPECT_EQ(s.Cash, 100000 + 15000);

  // The close answer's numbers reach the host.
  EXPECT_EQ(int64_t{st.LastDocNum}, s.DocNumber);
  // The register's state holds the number of the shift now open; the host gets the number before
  // it.
  EXPECT_EQ(int64_t{st.LastShiftNum}, s.ShiftNumber - 1);
  EXPECT_NE(filled & 0x800, 0) << "LastDocNum is reported filled";
  EXPECT_NE(filled & 0x400, 0) << "LastShiftNum is reported filled";
  // The log names only the two fields that were filled, the shift first, so the closing bracket
  // straight after them is part of the check.
  EXPECT_TRUE(LogHas("(Status[LastShiftNum: " + std::to_string(s.ShiftNumber - 1) +
                     "; LastDocNum: " + std::to_string(s.DocNumber) + "; ]) = Ok"));
}

// Undoing a document opens the opposite kind: Deletion goes out as a return (3) and ReturnDeletion
// as a sale (2).
TEST_F(ReceiptFlowTest, DocumentTypesOpenSaleOrReturn) {
  StartIdle();
  const struct {
    const char* Type;
    const char* Register;
  } cases[] = {{"Receipt", "2"},  {"Invoice", "2"},       {"ReturnDeletion", "2"},
               {"Deletion", "3"}, {"ReturnReceipt", "3"}, {"Return", "3"}};
  for (const auto& c : cases) {
    // Without this the open commands would add up, and the size check would fail from the second
    // type on.
    Sim().ClearJournal();
    ASSERT_EQ(Fiscal(DocXml(c.Type, ItemXml({}), PayXml(0, 5000))), 0) << c.Type << ": " << LastMessage();
    ASSERT_EQ(Sent(cmdOpenDoc).size(), 1u) << c.Type;
    EXPECT_EQ(Sent(cmdOpenDoc)[0].Field(1), c.Register) << c.Type;
  }
}

TEST_F(ReceiptFlowTest, CashPaymentsGoLastInTheirOrder) {
  StartIdle();
  const std::string payments = PayXml(0, 2000, "первая") + PayXml(1, 1000, "карта") + PayXml(0, 2000, "вторая");
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), payments)), 0) << LastMessage();
  const auto paid = Sent(cmdPayment);
  ASSERT_EQ(paid.size(), 3u);
  EXPECT_EQ(paid[0].Field(1), "1");
  EXPECT_EQ(paid[1].Field(3), "первая");
  EXPECT_EQ(paid[2].Field(3), "вторая");
}

// A negative amount is left out without failing the receipt. The cash payment alone covers the
// 50.00, and type 0 in the one command sent shows which of the two was kept.
TEST_F(ReceiptFlowTest, NegativePaymentIsSkipped) {
  StartIdle();
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(1, -100) + PayXml(0, 5000))), 0) << LastMessage();
  ASSERT_EQ(Sent(cmdPayment).size(), 1u);
  EXPECT_EQ(Sent(cmdPayment)[0].Field(1), "0");
}

// Departments outside 1 to 16 are moved to the nearest limit instead of being refused: 0 becomes 1
// and 25 becomes 16.
TEST_F(ReceiptFlowTest, DepartmentIsKeptWithinTheRegistersSections) {
  StartIdle();
  TItemXml low, high;
  low.Department = 0;
  high.Department = 25;
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(low) + ItemXml(high), PayXml(0, 10000))), 0) << LastMessage();
  const auto added = Sent(cmdAddItem);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].Field(7), "1");
  EXPECT_EQ(added[1].Field(7), "16");
}

TEST_F(ReceiptFlowTest, VatRemapOnVikiPrintWithSaleWarning) {
  StartIdle();  // the simulator's default is a Viki Print
  TItemXml vat20;
  vat20.Tax = 0;
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(vat20), PayXml(0, 5000))), 0) << LastMessage();
  EXPECT_EQ(Sent(cmdAddItem).at(0).Field(5), "100");
  EXPECT_TRUE(LogHas("драйвер меняет налоговый индекс с 0 на 100"));
  EXPECT_TRUE(LogHas("В чеке продажи налоговая ставка 20% может не поддерживаться в ККТ"));

  // A return only gets the remap line.
  const size_t warnings = LogCount("В чеке продажи налоговая ставка 20%");
  // Only the journal is emptied, so that at(0) finds the return's item. The log keeps the sale's
  // lines, which is why the warnings are compared with the count taken before.
  Sim().ClearJournal();
  vat20.Tax = 4;
  ASSERT_EQ(Fiscal(DocXml("Return", ItemXml(vat20), PayXml(0, 5000))), 0) << LastMessage();
  EXPECT_EQ(Sent(cmdAddItem).at(0).Field(5), "101");
  EXPECT_TRUE(LogHas("драйвер меняет налоговый индекс с 4 на 101"));
  EXPECT_EQ(LogCount("В чеке продажи налоговая ставка 20"), warnings);
}

// The same item as in the test above, with only the register's model and firmware changed, so the
// index staying 0 is down to the register.
TEST_F(ReceiptFlowTest, NoVatRemapOnPirit) {
  StartIdle([](sim::TRegisterState& s) {
    s.ModelCode = 8;
    s.WorkFirmwareId = "565.1.31";
  });
  TItemXml vat20;
  vat20.Tax = 0;
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(vat20), PayXml(0, 5000))), 0) << LastMessage();
  EXPECT_EQ(Sent(cmdAddItem).at(0).Field(5), "0");
  EXPECT_EQ(LogCount("драйвер меняет налоговый индекс"), 0u);
}

TEST_F(ReceiptFlowTest, RequisitesComeBeforeTheItemOnlyWhenGiven) {
  StartIdle();
  TItemXml plain, agent;
  agent.Inner =
      "<RawTLVAttributes><TLVU08 Id='1222' Value='4'/><STLV Id='1224'><TLVSTR Id='1226' Value='7701234567'/>"
      "<TLVSTR Id='1225' Value='Поставщик'/></STLV><STLV Id='1223'><TLVSTR Id='1073' Value='+79990001122'/>"
      "</STLV></RawTLVAttributes>";
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(plain) + ItemXml(agent), PayXml(0, 10000))), 0) << LastMessage();
  // The requisites command appears once, directly before the second item; the plain item gets
  // none, not even an empty one.
  EXPECT_EQ(Commands(), (std::vector<int>{0x00, 0x78, 0x30, 0x42, 0x24, 0x42, 0x44, 0x47, 0x31}));
  // Nested tags end up at fixed positions: 1222 in field 4, 1226 in 5, 1225 in 7 and 1073 in 13.
  const auto req = Sent(0x24).at(0);
  EXPECT_EQ(req.Field(4), "4");
  EXPECT_EQ(req.Field(5), "7701234567");
  EXPECT_EQ(req.Field(7), "Поставщик");
  EXPECT_EQ(req.Field(13), "+79990001122") << "agent phone for a payment agent";
  EXPECT_EQ(req.Field(9), "") << "transfer operator only for bank agents";
}

TEST_F(ReceiptFlowTest, DiscInfoLineIsCutToTheLineWidth) {
  StartIdle();
  TItemXml it;
  const std::string name45 = "Скидка по карте постоянного покупателя номер 1";  // 46 characters
  // Dropping one byte is enough to drop one character, because the last one is an ASCII digit. 45
  // characters remain.
  it.Inner = "<DiscInfos><DiscInfo Name='" + name45.substr(0, name45.size() - 1) + "' Value='-1250'/></DiscInfos>";
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(it), PayXml(0, 5000))), 0) << LastMessage();
  const auto lines = Sent(0x49);
  ASSERT_EQ(lines.size(), 1u);
  const std::string line = lines[0].Field(3);
  // The amount is kept whole and the name gives way: 41 columns less 6 for -12.50 and 1 for the
  // blank leave 34 characters of the name.
  EXPECT_EQ(line, "Скидка по карте постоянного покупа -12.50");
  // Counted in UTF-16 units because size() on the UTF-8 string counts two bytes for each Cyrillic
  // letter.
  EXPECT_EQ(pf::Utf8ToUtf16(line).size(), 41u);
}

TEST_F(ReceiptFlowTest, ReceiptDiscountIsSentAsAnAmount) {
  StartIdle();
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000), "", "",
                          "<Discounts><Discount Name='Округление' Value='-500'/></Discounts>")),
            0)
      << LastMessage();
  const auto d = Sent(0x45);
  ASSERT_EQ(d.size(), 1u);
  // The sign is dropped and hundredths become whole units: -500 is sent as 5, and the total falls
  // from 50.00 to 45.00.
  EXPECT_EQ(Fields(d[0]), (std::vector<std::string>{"1", "Округление", "5"}));
  EXPECT_EQ(Sim().State().Last.Total, 4500);
}

// The smallest 64-bit number has no magnitude to send: refused like a cash
// amount of it. Like the other checks of the discount, at its place in the
// receipt, which is then voided.
TEST_F(ReceiptFlowTest, ReceiptDiscountWithoutAMagnitudeIsRefused) {
  StartIdle();
  EXPECT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(0, 5000), "", "",
                          "<Discounts><Discount Name='Округление' Value='-9223372036854775808'/></Discounts>")),
            303);
  // The lower limit is one above the 64-bit minimum, the last value whose negation still fits. The
  // doubled word is part of the expected text.
  EXPECT_EQ(LastMessage(),
            "Invalid Discount value value -9223372036854775808, must be in limits [-9223372036854775807...0]");
  EXPECT_TRUE(Sent(0x45).empty());
  EXPECT_TRUE(Sent(sim::cmdCloseDoc).empty());
  EXPECT_FALSE(DocumentOpen());
  EXPECT_EQ(Sim().State().ReceiptsInShift, 0);
}

TEST_F(ReceiptFlowTest, HeaderAndFooterTextInsideTheReceipt) {
  StartIdle();
  // The last argument is the header and the one before it the footer. Both become the same text
  // command, told apart by place: the header between the open and the first item, the footer
  // between the payment and the close.
  const std::string doc = DocXml("Receipt", ItemXml({}), PayXml(0, 5000),
                                 "<Footer><Unfiscal><TextLine Text='Спасибо'/></Unfiscal></Footer>",
                                 "<Unfiscal><TextLine Text='Добро пожаловать'/></Unfiscal>");
  ASSERT_EQ(Fiscal(doc), 0) << LastMessage();
  EXPECT_EQ(Commands(), (std::vector<int>{0x00, 0x78, 0x30, 0x49, 0x42, 0x44, 0x47, 0x49, 0x31}));
  EXPECT_EQ(Sent(0x49).at(0).Field(3), "Добро пожаловать");
  EXPECT_EQ(Sent(0x49).at(1).Field(3), "Спасибо");
}

}  // namespace
}  // namespace e2e
