// A document the driver cannot read fails before the register is touched:
// the whole document is read first, in the order it is sent, so the host is
// told of the first fault in sending order and the register's journal holds
// no command at all.
#include <string>

#include "tests/e2e/ReceiptTestFixture.h"

namespace e2e {
namespace {

// Feeds faulty documents through the driver's exported calls to a simulated register, then
// compares the result code, the message and the requests that arrived. Small builders assemble the
// XML, tables pair each document with its expected outcome, and a loop runs them. Each round
// starts the driver with StartIdle, makes one call, checks the result and ends with Done. One test
// expects no request at all, another an exchange cut short and voided, the last the same report
// under an open and a closed shift. The simulator outlives the rounds, so register state that a
// case depends on must be set in that round's StartIdle.
class DocumentReadingTest : public TReceiptTest {
 protected:
  // Wraps the bare elements of a slip in the Unfiscal root, which is why the expected messages for
  // slips start their path at Unfiscal and not at FiscalDocument.
  int32_t Unfiscal(const std::string& body) {
    const std::string xml = "<?xml version='1.0' encoding='utf-8'?><Unfiscal>" + body + "</Unfiscal>";
    return XeloUnfiscalPrint(Number, xml.c_str(), 0);
  }
};

// Builds a document by hand where a case needs its own cashier element or content placed directly
// under FiscalDocument, such as an FFD block, a Payment or a Report. The cashier always lands
// inside Header, and inner follows it.
std::string Root(const std::string& docType, const std::string& inner,
                 const std::string& cashier = "<Operator Name='Кассир'/>") {
  return "<?xml version='1.0' encoding='utf-8'?><FiscalDocument DocType='" + docType + "'><Header>" + cashier +
         "</Header>" + inner + "</FiscalDocument>";
}

// Builds the correction's tag list with one tag left out, so that tag is the only thing missing.
// An argument that matches none of the six tags keeps the list whole, which the case about the
// cashier's name relies on.
std::string CorrectionFfd(const std::string& without) {
  std::string ffd = "<FFD>";
  // Only the first entry spells out the pair type. The loop deduces the list's element type from
  // it, and the plain braces after it convert to that type.
  for (const auto& [tag, value] : {std::pair<std::string, std::string>{"1173", "0"},
                                   {"1054", "1"},
                                   {"1055", "1"},
                                   {"1177", "Ошибка кассира"},
                                   {"1178", "2026-12-01T00:00:00"},
                                   {"1179", "A-15"}})
    if (tag != without) ffd += "<TLV Tag='" + tag + "' Value='" + value + "'/>";
  return ffd + "</FFD>";
}

// Keeps every other field of the item at its default, so the fault in the inner XML is the only
// one the item brings.
TItemXml WithInner(const std::string& inner) {
  TItemXml item;
  item.Inner = inner;
  return item;
}

const std::string kCash = PayXml(0, 5000);
const std::string kItem = ItemXml({});

struct TReadingCase {
  const char* Name;
  int FfdVersion;  // of the register: 1 = FFD 1.05, 4 = FFD 1.2
  bool Unfiscal;   // XeloUnfiscalPrint instead of XeloFiscalDocument
  // For a slip this is only the content, which Unfiscal() wraps; otherwise it is the complete
  // document.
  std::string Xml;
  int32_t Code;
  // Compared in full, so the path to the faulty element is checked along with the wording.
  std::string Message;
};

std::vector<TReadingCase> Cases() {
  const std::string absent = "Unprocessed exception: FiscalDocument ~ ";
  // Cases about order carry two faults and expect the one that is sent first. The item without
  // Quantity shows both sides: its Position='Before' barcode without a Value is reported ahead of
  // the item, while the same barcode in the footer is reported only after it, so there the missing
  // Quantity wins.
  return {
      {"cashier without a name", 4, false,
       Root("Receipt", "<Receipt TaxType='0'><Items>" + kItem + "</Items><Payments>" + kCash + "</Payments></Receipt>",
            "<Operator/>"),
       8, absent + "Header ~ Operator - Name attribute is absent"},
      {"header line without text", 4, false, DocXml("Receipt", kItem, kCash, "", "<Unfiscal><TextLine/></Unfiscal>"), 8,
       absent + "Header ~ Unfiscal ~ TextLine - Text attribute is absent"},
      {"second item without a department", 4, false,
       DocXml("Receipt",
              kItem + "<Item Name='Б' Code='B' Quantity='1000' PriceToPay='100'><Taxes><Tax TaxRateIndex='1'/>"
                      "</Taxes></Item>",
              kCash),
       8, absent + "Receipt ~ Item - Department attribute is absent"},
      {"text after an item without text", 4, false,
       DocXml("Receipt", ItemXml(WithInner("<Unfiscal><TextLine/></Unfiscal>")), kCash), 8,
       absent + "Receipt ~ Item ~ Unfiscal ~ TextLine - Text attribute is absent"},
      {"text before an item is read before the item", 4, false,
       DocXml("Receipt",
              "<Item Name='Б' Code='B' PriceToPay='100' Department='1'><Taxes><Tax TaxRateIndex='1'/></Taxes>"
              "<Unfiscal Position='Before'><BarCode/></Unfiscal></Item>",
              kCash),
       8, absent + "Receipt ~ Item ~ Unfiscal ~ BarCode - Value attribute is absent"},
      {"discount line without a value", 4, false,
       DocXml("Receipt", ItemXml(WithInner("<DiscInfos><DiscInfo Name='Скидка'/></DiscInfos>")), kCash), 8,
       absent + "Receipt ~ Item ~ DiscInfo - Value attribute is absent"},
      {"marking code not in Base64", 4, false,
       DocXml("Receipt", ItemXml(WithInner("<MarkingData Value='%%%'/>")), kCash), 8,
       absent + "Receipt ~ Item ~ MarkingData - Value value \"%%%\" is wrong Base64 value"},
      {"industry requisite without its FOIV", 4, false,
       DocXml("Receipt",
              ItemXml(WithInner("<RawTLVAttributes><STLV Id='1260'><TLVSTR Id='1263' Value='01.02.2026'/>"
                                "<TLVSTR Id='1264' Value='1'/><TLVSTR Id='1265' Value='x'/></STLV>"
                                "</RawTLVAttributes>")),
              kCash),
       8, "Unprocessed exception: Mandatory TLV tag 1262 is not found"},
      {"receipt discount without a name", 4, false,
       DocXml("Receipt", kItem, kCash, "", "", "<Discounts><Discount Value='-100'/></Discounts>"), 8,
       absent + "Receipt ~ Discount - Name attribute is absent"},
      {"card payment without a name", 4, false, DocXml("Receipt", kItem, "<Payment TypeIndex='1' Value='5000'/>"), 8,
       absent + "Receipt ~ Payment - Name attribute is absent"},
      // Non-cash payments go first: the card's missing name is met before
      // the cash payment's missing value, which comes first in the document.
      {"payments are read in sending order", 4, false,
       DocXml("Receipt", kItem, "<Payment TypeIndex='0' Name='Нал'/><Payment TypeIndex='1' Value='5000'/>"), 8,
       absent + "Receipt ~ Payment - Name attribute is absent"},
      {"footer barcode without a value", 4, false,
       DocXml("Receipt", kItem, kCash, "<Footer><Unfiscal><BarCode/></Unfiscal></Footer>"), 8,
       absent + "Footer ~ Unfiscal ~ BarCode - Value attribute is absent"},
      {"an item's fault comes before the footer's", 4, false,
       DocXml("Receipt",
              "<Item Name='Б' Code='B' PriceToPay='100' Department='1'><Taxes><Tax TaxRateIndex='1'/></Taxes></Item>",
              kCash, "<Footer><Unfiscal><BarCode/></Unfiscal></Footer>"),
       8, absent + "Receipt ~ Item - Quantity attribute is absent"},
      {"FFD 1.2 correction without its basis number", 4, false,
       DocXml("CorrectionReceipt2", kItem, kCash, CorrectionFfd("1179")), 8,
       "Unprocessed exception: Required TLV Tag=\"1179\" is missed"},
      {"FFD 1.05 correction without its basis name", 1, false, Root("CorrectionReceipt", CorrectionFfd("1177")), 8,
       "Unprocessed exception: Required TLV Tag=\"1177\" is missed"},
      {"FFD 1.05 correction without a cashier's name", 1, false,
       Root("CorrectionReceipt", CorrectionFfd(""), "<Operator/>"), 8,
       absent + "Header ~ Operator - Name attribute is absent"},
      {"cash document without a value", 4, false, Root("CashInOut", "<Payment TypeIndex='0' Name='Нал'/>"), 8,
       absent + "Payment - Value attribute is absent"},
      {"cash document without a cashier's name", 4, false,
       Root("CashInOut", "<Payment TypeIndex='0' Value='100' Name='Нал'/>", "<Operator/>"), 8,
       absent + "Header ~ Operator - Name attribute is absent"},
      {"slip line without text after a good line", 4, true, "<TextLine Text='a'/><TextLine/>", 8,
       "Unprocessed exception: Unfiscal ~ TextLine - Text attribute is absent"},
      {"blank lines of no number", 4, true, "<TextLine Text='a'/><Pass Lines='x'/>", 8,
       "Unprocessed exception: Unfiscal ~ Pass - Lines value \"x\" is not integer"},
      {"slip barcode without a value", 4, true, "<BarCode Type='QRCode'/>", 8,
       "Unprocessed exception: Unfiscal ~ BarCode - Value attribute is absent"},
  };
}

TEST_F(DocumentReadingTest, AnUnreadableDocumentFailsWithItsFirstFaultAndSendsNothing) {
  for (const TReadingCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    // The version has to be set in every round because the simulator keeps its state between them.
    // The change is applied before the driver initialises, so the driver starts on a register of
    // that version.
    StartIdle([&](sim::TRegisterState& s) { s.FfdVersion = c.FfdVersion; });
    const int32_t code = c.Unfiscal ? Unfiscal(c.Xml) : Fiscal(c.Xml);
    EXPECT_EQ(code, c.Code) << LastMessage();
    EXPECT_EQ(LastMessage(), c.Message);
    // StartIdle clears the journal after initialisation, so anything in it would come from this
    // document. Even a status request or a void would fail the check.
    EXPECT_TRUE(Sim().Journal().empty()) << "commands sent: " << Sim().Journal().size();
    EXPECT_EQ(Sim().TapeText(), "");
    EXPECT_FALSE(DocumentOpen());
    // Ends the driver instance, because the next round initialises the same Number again. The
    // simulator keeps running.
    Done();
  }
}

// A check on the way (a pause too long, a second receipt discount, a payment
// type out of range) ends the reading where it ends the document: the
// document goes to the register up to that point, fails there with the
// check's own result and is voided; what lies behind it, unreadable here,
// is never read.
struct TStopCase {
  const char* Name;
  bool Unfiscal;
  std::string Xml;
  int32_t Code;
  std::string Message;
  std::vector<int> Commands;  // the journal, in order
};

// Every case puts an unreadable element behind the failing check. If it were read beforehand, the
// call would end with code 8 and an empty journal, as in the test above, and not with the check's
// own 200 or 303.
TEST_F(DocumentReadingTest, ACheckOnTheWayEndsTheDocumentWhereItStands) {
  using namespace sim;
  const std::string unreadableFooter = "<Footer><Unfiscal><BarCode/></Unfiscal></Footer>";
  // The requests that close a failed receipt, with the void last. The slip case lists its commands
  // itself, since there the void directly follows the printed line.
  const std::vector<int> cancel = {cmdGetStatusFlags, cmdGetRecData, cmdGetRecData, cmdGetPrinterState, cmdVoidDoc};
  // Takes head by value, so open can be extended again for each case. For two discounts, 3 opening
  // requests, 2 for the item and subtotal and 5 for the cancel make 10.
  auto with = [](std::vector<int> head, const std::vector<int>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<int> open = {cmdGetStatusFlags, cmdGetFNinfo, cmdOpenDoc};
  // The middle commands show how far each document got. With payment types 2, 16 and 0, type 2 is
  // sent as the single cmdPayment, 16 exceeds the limit of 15, and the cash payment never goes
  // out. In the header, the line 'a' is printed before the pause of 60001, one above the limit,
  // stops the document.
  const TStopCase cases[] = {
      {"a pause too long in the header", false,
       DocXml("Receipt", kItem, kCash, unreadableFooter,
              "<Unfiscal><TextLine Text='a'/><Wait MSecs='60001'/></Unfiscal>"),
       200, "Invalid Wait MSecs value 60001, must be in limits [0...60000]", with(with(open, {cmdPrintReq}), cancel)},
      {"two receipt discounts", false,
       DocXml("Receipt", kItem, kCash, unreadableFooter, "",
              "<Discounts><Discount Value='-1' Name='a'/><Discount Value='-1' Name='b'/></Discounts>"),
       303, "Не поддерживается больше одной скидки округления", with(with(open, {cmdAddItem, cmdSubtotal}), cancel)},
      {"a payment type out of range", false,
       DocXml("Receipt", kItem, PayXml(2, 100) + PayXml(16, 100) + kCash, unreadableFooter), 200,
       "Invalid Payment index value 16, must be in limits [0...15]",
       with(with(open, {cmdAddItem, cmdSubtotal, cmdPayment}), cancel)},
      {"a pause too long in a slip",
       true,
       "<TextLine Text='a'/><Wait MSecs='-1'/><TextLine/>",
       200,
       "Invalid Wait MSecs value -1, must be in limits [0...60000]",
       {cmdGetStatusFlags, cmdOpenDoc, cmdPrintTEXT, cmdVoidDoc}},
  };
  for (const TStopCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StartIdle();
    const int32_t code = c.Unfiscal ? Unfiscal(c.Xml) : Fiscal(c.Xml);
    EXPECT_EQ(code, c.Code) << LastMessage();
    EXPECT_EQ(LastMessage(), c.Message);
    // Compares the whole sequence, so a missing, extra or reordered request fails the case, not
    // just an absent void.
    EXPECT_EQ(Commands(), c.Commands);
    EXPECT_FALSE(DocumentOpen());
    Done();
  }
}

// The shift's own report needs the cashier only to open a closed shift: a
// name it cannot give fails the report there, and not while the shift is open.
TEST_F(DocumentReadingTest, AShiftReportReadsTheCashierOnlyToOpenTheShift) {
  using namespace sim;
  const std::string report = Root("Report", "<Report ReportType='OpenShiftReport'/>", "<Operator/>");
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "shift open" : "shift closed");
    // Runs after StartIdle's own ShiftOpen = true, so false stands for the second round.
    StartIdle([&](sim::TRegisterState& s) { s.ShiftOpen = open; });
    const int32_t code = Fiscal(report);
    // Both rounds expect the same two requests: with the shift closed, the missing name stops the
    // report before any request to open the shift goes out. The parentheses keep the comma inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(Commands(), (std::vector<int>{cmdGetStatusFlags, cmdGetFNinfo}));
    if (open) {
      // Success here shows that the nameless cashier was not treated as a fault while the shift
      // was open.
      EXPECT_EQ(code, 0) << LastMessage();
    } else {
      EXPECT_EQ(code, 8);
      EXPECT_EQ(LastMessage(), "Unprocessed exception: FiscalDocument ~ Header ~ Operator - Name attribute is absent");
    }
    Done();
  }
}

}  // namespace
}  // namespace e2e
