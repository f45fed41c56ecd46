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
      {TApi::Unfiscal, "<Unfiscal><RawBlock Encoding='Base64'>" + xml::Base64Encode("a\x1C" "b") + "</RawBlock></Unfiscal>",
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

}  // namespace
}  // namespace e2e
