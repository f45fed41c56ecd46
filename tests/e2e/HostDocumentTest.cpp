// Host documents the driver must not carry out: texts that would break the
// register's packets, and the document is refused whole before the register
// sees a single request.
#include "common/uXml.h"
#include "platform/pfCodePage.h"
#include "tests/e2e/ReceiptTestFixture.h"

namespace e2e {
namespace {

using sim::cmdAddItem;
using sim::cmdPrintReq;

class HostDocumentTest : public TReceiptTest {
 protected:
  enum class TApi { Fiscal, Unfiscal, Program };

  int32_t Call(TApi api, const std::string& xml) {
    switch (api) {
      case TApi::Fiscal: return Fiscal(xml);
      case TApi::Unfiscal: return XeloUnfiscalPrint(Number, xml.c_str(), 0);
      case TApi::Program: return XeloProgram(Number, xml.c_str());
    }
    return -1;
  }

  // Nothing reached the register: no request, nothing on the tape.
  void ExpectRegisterUntouched(const std::string& what) {
    EXPECT_TRUE(Sim().Journal().empty()) << what;
    EXPECT_EQ(Sim().TapeText(), "") << what;
    EXPECT_FALSE(DocumentOpen()) << what;
  }
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

constexpr const char* kReserved = ", which the register's link reserves for its framing";

// A name with the field separator would shift every later field of AddItem
// (a crafted name could set another price); ETX would cut the request. No
// host text with a byte the link frames with reaches the register.
TEST_F(HostDocumentTest, TextWithAFramingByteIsRefusedBeforeAnythingIsSent) {
  StartIdle();
  TItemXml crafted;
  crafted.Name = "Хлеб&#28;1&#28;1000&#28;1";
  TItemXml rawByte;
  rawByte.Name = std::string("Хлеб") + '\x1C' + "1";
  TItemXml requisites;
  requisites.Inner = "<RawTLVAttributes><TLVSTR Id='1226' Value='7707&#5;083893'/></RawTLVAttributes>";
  TItemXml marked;
  marked.Inner = "<MarkingData Value='" + xml::Base64Encode(std::string("010460700000000721ABC") + '\x1C' + "91EE10") +
                 "'/>";
  const std::string contact =
      "<CustomProperties><CustomProp><Name>{44727918-5294-40F8-9FF8-65270A8E2C9C}</Name><Data>a@b.ru&#6;</Data>"
      "</CustomProp></CustomProperties>";
  const std::string sale = DocXml("Receipt", ItemXml({}), PayXml(0, 5000));
  const struct {
    TApi Api;
    std::string Xml;
    std::string Message;
  } cases[] = {
      {TApi::Fiscal, DocXml("Receipt", ItemXml(crafted), PayXml(0, 5000)),
       std::string("FiscalDocument ~ Receipt ~ Items ~ Item - Name value holds the byte 0x1C") + kReserved},
      {TApi::Fiscal, DocXml("Receipt", ItemXml(rawByte), PayXml(0, 5000)),
       std::string("FiscalDocument ~ Receipt ~ Items ~ Item - Name value holds the byte 0x1C") + kReserved},
      {TApi::Fiscal, Replace(sale, "Кассир Иванова", "Кассир&#3;"),
       std::string("FiscalDocument ~ Header ~ Operator - Name value holds the byte 0x03") + kReserved},
      {TApi::Fiscal, DocXml("Receipt", ItemXml({}), PayXml(0, 5000, "Нал&#2;")),
       std::string("FiscalDocument ~ Receipt ~ Payments ~ Payment - Name value holds the byte 0x02") + kReserved},
      {TApi::Fiscal, DocXml("Receipt", ItemXml({}), PayXml(0, 5000), "", contact),
       std::string("FiscalDocument ~ Header ~ CustomProperties ~ CustomProp ~ Data text holds the byte 0x06") +
           kReserved},
      {TApi::Fiscal, DocXml("Receipt", ItemXml(requisites), PayXml(0, 5000)),
       std::string("FiscalDocument ~ Receipt ~ Items ~ Item ~ RawTLVAttributes ~ TLVSTR - Value value holds the byte "
                   "0x05") +
           kReserved},
      {TApi::Fiscal, DocXml("Receipt", ItemXml(marked), PayXml(0, 5000)),
       std::string("FiscalDocument ~ Receipt ~ Items ~ Item ~ MarkingData - Value (decoded from Base64) holds the "
                   "byte 0x1C") +
           kReserved},
      {TApi::Unfiscal, "<Unfiscal><TextLine Text='a'/><TextLine Text='b&#3;'/></Unfiscal>",
       std::string("Unfiscal ~ TextLine - Text value holds the byte 0x03") + kReserved},
      {TApi::Unfiscal,
       "<Unfiscal><RawBlock Encoding='Base64'>" +
           xml::Base64Encode("a\x1C"
                             "b") +
           "</RawBlock></Unfiscal>",
       std::string("Unfiscal ~ RawBlock text (decoded from Base64) holds the byte 0x1C") + kReserved},
      {TApi::Program,
       "<ProgramFR><ProgramDateTime/><ProgramTaxes><Tax TaxRateIndex='1' RateName='НДС&#28;' RateValue='2000'/>"
       "</ProgramTaxes></ProgramFR>",
       std::string("ProgramFR ~ ProgramTaxes ~ Tax - RateName value holds the byte 0x1C") + kReserved},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.Api, c.Xml), 303) << c.Xml;
    EXPECT_EQ(LastMessage(), c.Message) << c.Xml;
    ExpectRegisterUntouched(c.Xml);
  }
}

// Tabs, line breaks and GS are data, not framing: they go through.
TEST_F(HostDocumentTest, TabsLineBreaksAndGroupSeparatorsAreData) {
  StartIdle();  // FFD 1.2: the marking code goes to the register
  TItemXml item;
  item.Name = "Хлеб&#9;ржаной";
  item.Inner = "<MarkingData Value='" +
               xml::Base64Encode(std::string("010460700000000721ABCDEFGHIJKLM") + '\x1D' + "91EE10") + "'/>";
  const std::string header = "<Unfiscal><TextLine Text='Строка&#13;&#10;вторая'/></Unfiscal>";
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(item), PayXml(0, 5000), "", header)), 0) << LastMessage();
  ASSERT_EQ(Sent(cmdAddItem).size(), 1u);
  EXPECT_EQ(Sent(cmdAddItem)[0].Field(1), "Хлеб\tржаной");
  ASSERT_EQ(Sent(cmdPrintReq).size(), 1u);
  EXPECT_EQ(Sent(cmdPrintReq)[0].Field(3), "Строка\r\nвторая");
}

// A misspelt type would succeed without printing and the host would take the
// sale as done: only "Nothing" asks for nothing.
TEST_F(HostDocumentTest, DocumentTypeOutsideTheTableIsRefused) {
  StartIdle();
  for (const std::string type : {"Reciept", "Foo", "", "receipt", " Receipt"}) {
    EXPECT_EQ(Fiscal(DocXml(type, ItemXml({}), PayXml(0, 5000))), 303) << type;
    EXPECT_EQ(LastMessage(), "Неподдерживаемый тип документа: " + type);
    ExpectRegisterUntouched(type);
  }
  EXPECT_TRUE(LogHas("Неподдерживаемый тип документа: Reciept in FiscalDocument.Create()"));
  EXPECT_EQ(Fiscal(DocXml("Nothing", ItemXml({}), PayXml(0, 5000))), 0) << LastMessage();
  ExpectRegisterUntouched("Nothing");
}

// Windows-1251 bytes in a document that says (or, without a declaration,
// leaves it to be taken) that it is UTF-8 would print question marks.
TEST_F(HostDocumentTest, BytesOutsideTheDeclaredEncodingAreRefused) {
  StartIdle();
  const std::string name1251 = "\xD5\xEB\xE5\xE1";  // "Хлеб" in windows-1251
  TItemXml item;
  item.Name = name1251;
  const std::string declared = DocXml("Receipt", ItemXml(item), PayXml(0, 5000));
  const std::string undeclared = declared.substr(declared.find("?>") + 2);
  for (const std::string& doc : {declared, undeclared}) {
    EXPECT_EQ(Fiscal(doc), 303);
    EXPECT_EQ(LastMessage(), "FiscalDocument xml loading syntax error: Byte 0xD5 is not valid utf-8 at offset " +
                                 std::to_string(doc.find(name1251)));
    ExpectRegisterUntouched(doc);
  }
  // The same document declared as windows-1251 (all of it in that code page) prints.
  std::string as1251 = pf::Utf8ToCodePage(DocXml("Receipt", ItemXml({}), PayXml(0, 5000)), 1251);
  as1251.replace(as1251.find("utf-8"), 5, "windows-1251");
  ASSERT_EQ(Fiscal(as1251), 0) << LastMessage();
  ASSERT_EQ(Sent(cmdAddItem).size(), 1u);
  EXPECT_EQ(Sent(cmdAddItem)[0].Field(1), "Хлеб");
}

// Characters that are valid but have no place in the register's code page
// still print as '?'; the log names, once per document, where they were.
TEST_F(HostDocumentTest, CharactersWithoutAPlaceIn866AreNamedOnceInTheLog) {
  StartIdle();
  TItemXml item;
  item.Name = "Кофе ☕";
  ASSERT_EQ(Fiscal(DocXml("Receipt", ItemXml(item), PayXml(0, 5000, "Карта €"))), 0) << LastMessage();
  ASSERT_EQ(Sent(cmdAddItem).size(), 1u);
  EXPECT_EQ(Sent(cmdAddItem)[0].Field(1), "Кофе ?");
  const std::string warning =
      "Characters that code page 866 has no place for are printed as '?' (first in FiscalDocument ~ Receipt ~ Items ~ "
      "Item - Name)";
  EXPECT_TRUE(LogHas(warning));
  EXPECT_EQ(LogCount("Characters that code page 866 has no place for"), 1u);
}

// A document the driver cannot read fails with the code and message it
// always had, but before the register has opened (and had to void) a
// receipt or a service document.
TEST_F(HostDocumentTest, UnreadableDocumentFailsBeforeTheRegisterIsTouched) {
  StartIdle();
  const std::string item = ItemXml({});
  TItemXml after;
  after.Inner = "<Unfiscal Position='after'><TextLine Text='x'/></Unfiscal>";
  TItemXml discInfo;
  discInfo.Inner = "<DiscInfos><DiscInfo Name='Скидка' Value='1.5'/></DiscInfos>";
  TItemXml badCode;
  badCode.Inner = "<MarkingData Value='%%%'/>";
  TItemXml agent;
  agent.Inner = "<RawTLVAttributes><TLVU08 Id='1222' Value='x'/></RawTLVAttributes>";
  const std::string pay = PayXml(0, 5000);
  const struct {
    TApi Api;
    std::string Xml;
    std::string Message;
  } cases[] = {
      {TApi::Fiscal, DocXml("Receipt", item + Replace(item, "PriceToPay='5000'", "PriceToPay='45.00'"), pay),
       "FiscalDocument ~ Receipt ~ Item - PriceToPay value \"45.00\" is not integer"},
      {TApi::Fiscal, DocXml("Receipt", item, pay + "<Payment TypeIndex='0' Value='abc' Name='Нал'/>"),
       "FiscalDocument ~ Receipt ~ Payment - Value value \"abc\" is not integer"},
      {TApi::Fiscal, Replace(DocXml("Receipt", item, pay), "<Operator Name='Кассир Иванова'/>", "<Operator/>"),
       "FiscalDocument ~ Header ~ Operator - Name attribute is absent"},
      {TApi::Fiscal, DocXml("Receipt", item, pay, "<Footer><Unfiscal><TextLine/></Unfiscal></Footer>"),
       "FiscalDocument ~ Footer ~ Unfiscal ~ TextLine - Text attribute is absent"},
      {TApi::Fiscal, DocXml("Receipt", item + ItemXml(after), pay),
       "FiscalDocument ~ Receipt ~ Item ~ Unfiscal - Position value \"after\" is wrong UnfPosition value"},
      {TApi::Fiscal, DocXml("Receipt", item + ItemXml(discInfo), pay),
       "FiscalDocument ~ Receipt ~ Item ~ DiscInfo - Value value \"1.5\" is not integer"},
      {TApi::Fiscal, DocXml("Receipt", item + ItemXml(badCode), pay),
       "FiscalDocument ~ Receipt ~ Item ~ MarkingData - Value value \"%%%\" is wrong Base64 value"},
      {TApi::Fiscal, DocXml("Receipt", item + ItemXml(agent), pay), "TLV tag 1222 have invalid UInt value x"},
      {TApi::Fiscal, "<FiscalDocument DocType='CashInOut'><Header><Operator Name='Кассир'/></Header></FiscalDocument>",
       "FiscalDocument ~ Payment tag is absent"},
      {TApi::Fiscal,
       "<FiscalDocument DocType='CheckMarking'><Header><Operator Name='Кассир'/></Header></FiscalDocument>",
       "FiscalDocument ~ Receipt tag is absent"},
      {TApi::Fiscal,
       "<FiscalDocument DocType='CorrectionReceipt'><Header><Operator Name='Кассир'/></Header><FFD>"
       "<TLV Tag='1055' Value='1'/><TLV Tag='1031' Value='10.00'/></FFD></FiscalDocument>",
       "FiscalDocument ~ FFD ~ TLV - Value value \"10.00\" is not integer"},
      {TApi::Unfiscal, "<Unfiscal><TextLine Text='a'/><BarCode Type='EAN13' Value='1'/></Unfiscal>",
       "Unfiscal ~ BarCode - Type value \"EAN13\" is wrong BarCodeType value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.Api, c.Xml), 8) << c.Xml;
    EXPECT_EQ(LastMessage(), "Unprocessed exception: " + c.Message) << c.Xml;
    ExpectRegisterUntouched(c.Xml);
  }
  // A cash amount without a magnitude to send is refused as unsent, too.
  EXPECT_EQ(Fiscal("<FiscalDocument DocType='CashInOut'><Header><Operator Name='Кассир'/></Header>"
                   "<Payment Value='-9223372036854775808'/></FiscalDocument>"),
            303);
  EXPECT_EQ(LastMessage(),
            "Invalid Payment value value -9223372036854775808, must be in limits "
            "[-9223372036854775807...9223372036854775807]");
  ExpectRegisterUntouched("cash amount");
}

// With several faults the host is told of the first in the order the item's
// fields go to the register: name, code, quantity, price, department, then
// the payment method and the subject.
TEST_F(HostDocumentTest, FirstUnreadableItemAttributeFollowsTheFieldOrder) {
  StartIdle();
  const struct {
    const char* Attrs;
    const char* Message;
  } cases[] = {
      {"Code='A1' PriceToPay='x' Department='y'", "Name attribute is absent"},
      {"Name='Хлеб' PriceToPay='x' Department='y'", "Code attribute is absent"},
      {"Name='Хлеб' Code='A1' QuantityUnitType='u' PriceToPay='x'", "QuantityUnitType value \"u\" is not integer"},
      {"Name='Хлеб' Code='A1' PriceToPay='x' Department='y' ItemKind='k'", "Quantity attribute is absent"},
      {"Name='Хлеб' Code='A1' Quantity='1000' PriceToPay='x' Department='y' ItemKind='k'",
       "PriceToPay value \"x\" is not integer"},
      {"Name='Хлеб' Code='A1' Quantity='1000' PriceToPay='1' Department='y' ItemKind='k'",
       "Department value \"y\" is not integer"},
      {"Name='Хлеб' Code='A1' Quantity='1000' PriceToPay='1' Department='1' PaymentKind='p' ItemKind='k'",
       "PaymentKind value \"p\" is not integer"},
      {"Name='Хлеб' Code='A1' Quantity='1000' PriceToPay='1' Department='1' ItemKind='k'",
       "ItemKind value \"k\" is not integer"},
  };
  for (const auto& c : cases) {
    const std::string item = std::string("<Item ") + c.Attrs + "><Taxes><Tax TaxRateIndex='1'/></Taxes></Item>";
    EXPECT_EQ(Fiscal(DocXml("Receipt", item, PayXml(0, 5000))), 8) << c.Attrs;
    EXPECT_EQ(LastMessage(), std::string("Unprocessed exception: FiscalDocument ~ Receipt ~ Item - ") + c.Message);
    ExpectRegisterUntouched(c.Attrs);
  }
}

// A check the receipt makes on its way stays where it was: a payment type
// out of range is still the fault reported (after the items, the receipt
// voided), although a later payment could not be read.
TEST_F(HostDocumentTest, ChecksOnTheWayStillComeFirst) {
  StartIdle();
  EXPECT_EQ(Fiscal(DocXml("Receipt", ItemXml({}), PayXml(16, 100) + "<Payment TypeIndex='0' Value='abc' Name='Нал'/>")),
            200);
  EXPECT_EQ(LastMessage(), "Invalid Payment index value 16, must be in limits [0...15]");
  EXPECT_EQ(Sent(cmdAddItem).size(), 1u);
  EXPECT_EQ(Sent(sim::cmdVoidDoc).size(), 1u);
  EXPECT_FALSE(DocumentOpen());
}

// The marking check reads what the check sends and nothing else: a subject
// it does not send does not stop it; a quantity it cannot read stops it
// before the register is touched.
TEST_F(HostDocumentTest, MarkingCheckReadsOnlyWhatTheCheckSends) {
  StartIdle();
  const std::string code = xml::Base64Encode(std::string("0104601234567893215Abc123") + '\x1D' + "93dGVz");
  const auto check = [&](const std::string& itemAttrs) {
    const std::string item = "<Item Name='Товар' Code='A1' PriceToPay='5000' Department='1'" + itemAttrs +
                             "><Taxes><Tax TaxRateIndex='1'/></Taxes><MarkingData Value='" + code + "'/></Item>";
    return Fiscal(DocXml("CheckMarking", item, ""));
  };
  EXPECT_EQ(check(" Quantity='1000' ItemKind='bad' PaymentKind='bad' ForAdvance='bad'"), 0) << LastMessage();
  EXPECT_FALSE(Sent(sim::cmdMarking).empty());

  Sim().ClearJournal();
  Sim().ClearTape();
  EXPECT_EQ(check(" Quantity='1.5'"), 8);
  EXPECT_EQ(LastMessage(),
            "Unprocessed exception: FiscalDocument ~ Receipt ~ Item - Quantity value \"1.5\" is not integer");
  ExpectRegisterUntouched("quantity 1.5");
}

}  // namespace
}  // namespace e2e
