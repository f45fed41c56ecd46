// The JSON form of the documents: every kind mapped to the XML the driver
// reads, the documents refused with the pointer of their first problem, and
// the schema made from the same tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostkit/hkJsonDocument.h"

namespace {

using hostkit::JsonDocumentSchema;
using hostkit::MapJsonDocument;
using hostkit::TJsonKind;
using nlohmann::json;

// One row of the mapping table: Kind chooses which document form the text is read as, Json is
// parsed as it stands, and Xml is compared whole. A swapped attribute, an extra empty one or a
// missing default therefore fails the row.
struct TMapCase {
  TJsonKind Kind;
  const char* Json;
  const char* Xml;
};

// A bare object member without outer braces, so that With can splice it in front of other members.
const char* const kOperator = R"("operator":{"name":"Кассир"})";

// Exactly one of the two: the XML, or the problem.
void ExpectMapped(TJsonKind kind, const std::string& text, const std::string& xml, const std::string& problem) {
  // The tables call this from one loop, so a failure would show the same line for every row; the
  // trace adds the input text that failed.
  SCOPED_TRACE(text);
  // json::parse throws on malformed text, so a typing slip in a row ends the whole test with an
  // exception instead of showing up as a Problem. A refused case must still be well-formed JSON.
  const auto mapped = MapJsonDocument(kind, json::parse(text));
  // Both sides are checked for every row: a mapped document must leave Problem empty, and a
  // refused one must leave Xml empty, so no half-built XML can come out beside a problem.
  EXPECT_EQ(mapped.Xml, xml);
  EXPECT_EQ(mapped.Problem, problem);
}

// Wraps the body in braces after the operator and a comma. The body must hold at least one member,
// or the trailing comma makes the parse throw. The operator coming first in the text has no
// effect, because nlohmann::json keeps object members sorted by key.
std::string With(const std::string& body) { return "{" + std::string(kOperator) + "," + body + "}"; }

// Amounts are decimal texts that come out as whole hundredths, quantities as whole thousandths:
// "12.5" becomes 1250 and quantity "3" becomes 3000. The type gives the sign of a cash movement,
// so cash_out writes -1250 for a positive amount. Left-out fields differ: a missing code or
// payment name is written as an empty attribute, a missing department becomes 1, and a missing
// taxation leaves TaxType out altogether.
TEST(JsonDocument, EveryKindMapsToTheDriversDocument) {
  // The two corrections are built differently. "correction" has no items and puts everything into
  // FFD tags, its sums included: "1500.00" becomes 150000 under tag 1031. "correction2" keeps
  // items and payments in a Receipt and leaves only the correction's own data in FFD. The same
  // "osn" is therefore 1 in tag 1055 of the first but TaxType 0 in the second; do not merge the
  // two numberings. A date gains T00:00:00 in both. In the unfiscal row a qr line becomes a
  // BarCode of type QRCode, and reserved characters are escaped in attribute values.
  const std::vector<TMapCase> cases = {
      {TJsonKind::Fiscal, R"({"type":"x_report","operator":{"name":"Кассир"}})",
       R"(<FiscalDocument DocType="Report"><Header><Operator Name="Кассир"/></Header><Report ReportType="X"/></FiscalDocument>)"},
      {TJsonKind::Fiscal, R"({"type":"z_report","operator":{"name":"Кассир"}})",
       R"(<FiscalDocument DocType="Report"><Header><Operator Name="Кассир"/></Header><Report ReportType="Z"/></FiscalDocument>)"},
      {TJsonKind::Fiscal, R"({"type":"open_shift","operator":{"name":"Кассир","inn":"500100732259"}})",
       R"(<FiscalDocument DocType="Report"><Header><Operator Name="Кассир" TaxPayerIdNum="500100732259"/></Header>)"
       R"(<Report ReportType="OpenShiftReport"/></FiscalDocument>)"},
      {TJsonKind::Fiscal, R"({"type":"cash_in","operator":{"name":"Кассир"},"amount":"5000.00"})",
       R"(<FiscalDocument DocType="CashInOut"><Header><Operator Name="Кассир"/></Header>)"
       R"(<Payment Value="500000" Name="" TypeIndex="0"/></FiscalDocument>)"},
      {TJsonKind::Fiscal, R"({"type":"cash_out","operator":{"name":"Кассир"},"amount":"12.5","name":"Инкассация"})",
       R"(<FiscalDocument DocType="CashInOut"><Header><Operator Name="Кассир"/></Header>)"
       R"(<Payment Value="-1250" Name="Инкассация" TypeIndex="0"/></FiscalDocument>)"},
      {TJsonKind::Fiscal,
       R"({"type":"sale","operator":{"name":"Кассир"},"taxation":"usn_income",
           "items":[{"name":"Вода","code":"46","quantity":"3","price":"45.00","vat":"vat22"}],
           "payments":[{"kind":"cash","amount":"135"}]})",
       R"(<FiscalDocument DocType="Receipt"><Header><Operator Name="Кассир"/></Header><Receipt TaxType="1"><Items>)"
       R"(<Item Name="Вода" Code="46" Quantity="3000" PriceToPay="4500" Department="1"><Taxes><Tax TaxRateIndex="10"/>)"
       R"(</Taxes></Item></Items><Payments><Payment TypeIndex="0" Value="13500" Name=""/></Payments></Receipt>)"
       R"(</FiscalDocument>)"},
      {TJsonKind::Fiscal,
       R"({"type":"return","operator":{"name":"Кассир"},
           "items":[{"name":"Вода","quantity":"1.000","price":"45.00","vat":"vat10_110","department":2}],
           "payments":[{"kind":"card","amount":"45.00","name":"Карта"}],
           "link":{"number":"10452","fiscal_number":"1187"}})",
       R"(<FiscalDocument DocType="Return"><Header><Operator Name="Кассир"/></Header><Receipt><Items>)"
       R"(<Item Name="Вода" Code="" Quantity="1000" PriceToPay="4500" Department="2"><Taxes><Tax TaxRateIndex="5"/>)"
       R"(</Taxes></Item></Items><Payments><Payment TypeIndex="1" Value="4500" Name="Карта"/></Payments></Receipt>)"
       R"(<LinkReceipt Number="10452" FiscalDocNum="1187"/></FiscalDocument>)"},
      {TJsonKind::Fiscal,
       R"({"type":"correction","operator":{"name":"Петров"},"taxation":"osn",
           "correction":{"sign":"income","by_order":false,"reason":"Сбой","date":"2024-03-15","number":"б/н"},
           "sums":{"cash":"1500.00","vat20":"250.00"}})",
       R"(<FiscalDocument DocType="CorrectionReceipt"><Header><Operator Name="Петров"/></Header><FFD>)"
       R"(<TLV Tag="1055" Value="1"/><TLV Tag="1054" Value="1"/><TLV Tag="1173" Value="0"/>)"
       R"(<STLV Tag="1174"><TLV Tag="1177" Value="Сбой"/>)"
       R"(<TLV Tag="1178" Value="2024-03-15T00:00:00"/><TLV Tag="1179" Value="б/н"/></STLV><TLV Tag="1031" Value="150000"/>)"
       R"(<TLV Tag="1102" Value="25000"/></FFD></FiscalDocument>)"},
      {TJsonKind::Fiscal,
       R"({"type":"correction2","operator":{"name":"Петров"},"taxation":"osn",
           "items":[{"name":"Доставка","code":"1001","quantity":"1","price":"300","vat":"vat20","item_kind":4,
                     "payment_method":4}],
           "payments":[{"kind":"cash","amount":"300.00"}],
           "correction":{"sign":"income_return","by_order":true,"date":"2024-04-02","number":"ПР-15"}})",
       R"(<FiscalDocument DocType="CorrectionReceipt2"><Header><Operator Name="Петров"/></Header><Receipt TaxType="0">)"
       R"(<Items><Item Name="Доставка" Code="1001" Quantity="1000" PriceToPay="30000" Department="1" ItemKind="4")"
       R"( PaymentKind="4"><Taxes><Tax TaxRateIndex="0"/></Taxes></Item></Items><Payments>)"
       R"(<Payment TypeIndex="0" Value="30000" Name=""/></Payments></Receipt><FFD><TLV Tag="1054" Value="2"/>)"
       R"(<TLV Tag="1173" Value="1"/><STLV Tag="1174"><TLV Tag="1178" Value="2024-04-02T00:00:00"/>)"
       R"(<TLV Tag="1179" Value="ПР-15"/></STLV></FFD></FiscalDocument>)"},
      {TJsonKind::Fiscal,
       R"({"type":"check_marking","operator":{"name":"Кассир"},
           "item":{"name":"Сигареты","code":"0400","quantity":"1","price":"189","vat":"vat20",
                   "marking":{"code":"MDEw","status":1}}})",
       R"(<FiscalDocument DocType="CheckMarking"><Header><Operator Name="Кассир"/></Header><Receipt><Items>)"
       R"(<Item Name="Сигареты" Code="0400" Quantity="1000" PriceToPay="18900" Department="1"><Taxes>)"
       R"(<Tax TaxRateIndex="0"/></Taxes><MarkingData Value="MDEw" EstimatedStatus="1"/></Item></Items></Receipt>)"
       R"(</FiscalDocument>)"},
      {TJsonKind::Unfiscal,
       R"({"lines":[{"text":"СЧЁТ <42> & \"Ко\"","bold":true,"big_width":true},
                    {"barcode":"4600494000034","type":"ean13","text_position":"both","height":80},
                    {"qr":"https://example.ru/?a=1&b=2","align":"center"},{"feed":3},{"beep":true},
                    {"drawer":1},{"logo":1},{"pause":500}]})",
       R"(<Unfiscal><TextLine Text="СЧЁТ &lt;42&gt; &amp; &quot;Ко&quot;" Bold="1" BigWidth="1"/>)"
       R"(<BarCode Value="4600494000034" Type="EAN-13" TextPosition="Top&amp;Bottom" Height="80"/>)"
       R"(<BarCode Value="https://example.ru/?a=1&amp;b=2" Align="Center" Type="QRCode"/><Pass Lines="3"/><Beep/>)"
       R"(<Drawer Number="1"/><Logo Number="1"/><Wait MSecs="500"/></Unfiscal>)"},
      {TJsonKind::Program,
       R"({"clock":"pc","taxes":[{"vat":"vat22","rate":2200,"name":"НДС 22%"}],
           "departments":[{"number":1,"name":"Продукты"}],"default_department_name":"Отдел"})",
       R"(<ProgramFR><ProgramDateTime Source="PC"/><ProgramTaxes><Tax TaxRateIndex="10" RateName="НДС 22%")"
       R"( RateValue="2200"/></ProgramTaxes><ProgramDepartments DefaultDepartmentName="Отдел"><Department Number="1")"
       R"( Name="Продукты"/></ProgramDepartments></ProgramFR>)"},
  };
  // The empty problem is part of the expectation: the row fails if the mapper complains while
  // still producing the right XML.
  for (const auto& c : cases) ExpectMapped(c.Kind, c.Json, c.Xml, "");
}

// Everything a receipt can carry lands where the driver reads it.
TEST(JsonDocument, ASaleCarriesCustomerRequisitesMarkingAndPrintedLines) {
  // One sale with nearly every optional part filled in, so that each has somewhere to land. The
  // JSON gives discounts as positive amounts and the XML carries them negative: "5.00" becomes
  // -500 and the rounding "0.37" becomes -37. The payment of 188.63 is what remains of 189.00
  // after the rounding alone; the mapping passes each sum on separately.
  const auto mapped = MapJsonDocument(TJsonKind::Fiscal, json::parse(With(R"(
    "type":"sale","number":"10452","guid":"{0B1E}",
    "customer":{"contact":"buyer@example.ru","electronic":true,"inn":"7707083893","name":"ПАО","address":"Москва"},
    "header":[{"text":"Добро пожаловать!"}],
    "items":[{"name":"Сигареты","code":"0400","quantity":"1","price":"189.00","vat":"vat22_122","unit":0,
              "parts_per_package":4,"barcode":"4600494000034",
              "marking":{"code":"MDEw","status":1,"offline":false},
              "requisites":[{"byte":64,"tag":1222},{"fields":[{"text":"+7495","tag":1171}],"tag":1224},
                            {"number":7,"tag":1229}],
              "discounts":[{"name":"Карта","amount":"5.00"}],
              "text":[{"text":"По рецепту"}],"text_position":"before"}],
    "discounts":[{"name":"Округление","amount":"0.37","rounding":true}],
    "payments":[{"kind":"card","amount":"188.63","card_number":"4276****","auth_code":"123","rrn":"402"}],
    "footer":[{"qr":"https://example.ru/feedback","height":126}])")));
  // Stops here when the document is refused. Xml would then be empty and every fragment below
  // would fail too, burying the one message that explains why.
  ASSERT_EQ(mapped.Problem, "");
  // Fragments rather than the whole XML, so a new attribute elsewhere does not break this test.
  // Some of them span a closing tag on purpose: the header lines must end right before </Header>,
  // and the item's text right before </Item>, which fixes where they are nested. A false flag is
  // still written, as NoOnline="0". In requisites the name of the value field chooses the element:
  // byte gives TLVU08, number TLVU32, text TLVSTR, and fields an STLV holding the nested entries.
  const std::vector<std::string> parts = {
      R"(<Receipt DocNumber="10452" Guid="{0B1E}">)",
      R"(<CustomProperties><CustomProp><Name>{44727918-5294-40F8-9FF8-65270A8E2C9C}</Name><Data>buyer@example.ru</Data></CustomProp>)"
      R"(<CustomProp><Name>{2A8EF470-821B-43B6-B16E-2517DDD1F768}</Name><Data>1</Data></CustomProp></CustomProperties>)",
      R"(<Unfiscal><TextLine Text="Добро пожаловать!"/></Unfiscal></Header>)",
      R"(<Invoice INN="7707083893" Name="ПАО" Address="Москва"/>)",
      R"(QuantityUnitType="0" PartsPerPackage="4"><Taxes><Tax TaxRateIndex="11"/></Taxes>)",
      R"(<Barcodes><Barcode Value="4600494000034"/></Barcodes>)",
      R"(<MarkingData Value="MDEw" EstimatedStatus="1" NoOnline="0"/>)",
      R"(<RawTLVAttributes><TLVU08 Value="64" Id="1222"/><STLV Id="1224"><TLVSTR Value="+7495" Id="1171"/></STLV>)"
      R"(<TLVU32 Value="7" Id="1229"/></RawTLVAttributes>)",
      R"(<DiscInfos><DiscInfo Name="Карта" Value="-500"/></DiscInfos>)",
      R"(<Unfiscal Position="Before"><TextLine Text="По рецепту"/></Unfiscal></Item>)",
      R"(<Discounts><Discount Name="Округление" Value="-37" IsRounding="1"/></Discounts>)",
      R"(<Payment TypeIndex="1" Value="18863" Name="" CardNum="4276****" AuthCode="123" RRN="402"/>)",
      R"(<Footer><Unfiscal><BarCode Value="https://example.ru/feedback" Height="126" Type="QRCode"/></Unfiscal></Footer>)",
  };
  // Each fragment is looked for from the start, so their order in the list says nothing about
  // their order in the XML. The message prints both the fragment and the full XML, since a failed
  // find alone shows only a position.
  for (const auto& p : parts) EXPECT_NE(mapped.Xml.find(p), std::string::npos) << p << "\n" << mapped.Xml;
}

// The name to index pairs are written out by hand here instead of being derived from the mapper,
// so a reordered or shifted table is caught rather than followed.
TEST(JsonDocument, EveryVatRateAndPaymentKindByTheDriversIndex) {
  // The numbers do not follow the percentages: vat20 is 0 and vat22 is 10. A rate taken over
  // ready-made is a separate entry from the plain one, so vat10 is 1 while vat10_110 is 5.
  const std::vector<std::pair<const char*, const char*>> vat = {
      {"vat20", "0"}, {"vat10", "1"}, {"vat0", "2"},     {"none", "3"},     {"vat20_120", "4"}, {"vat10_110", "5"},
      {"vat5", "6"},  {"vat7", "7"},  {"vat5_105", "8"}, {"vat7_107", "9"}, {"vat22", "10"},    {"vat22_122", "11"}};
  for (const auto& [name, index] : vat) {
    // A tax entry of a program document is the smallest one that carries a rate name, and it needs
    // no operator. The braces build, from outside in, an object with "taxes", an array of one
    // entry, and the entry's name and value pairs; one level fewer would turn the array into an
    // object.
    const auto mapped = MapJsonDocument(TJsonKind::Program, {{"taxes", {{{"vat", name}, {"rate", 0}, {"name", "x"}}}}});
    // The closing quote belongs to the search text: without it index 1 would also be found in
    // TaxRateIndex="10" and "11", and a wrong mapping could pass.
    EXPECT_NE(mapped.Xml.find("TaxRateIndex=\"" + std::string(index) + "\""), std::string::npos) << name;
  }
  // The kinds with names of their own take 0 to 4. Beyond them the number is part of the name, and
  // type15 checks the last one, whose index has two digits.
  const std::vector<std::pair<const char*, const char*>> kinds = {{"cash", "0"},          {"card", "1"},
                                                                  {"prepaid", "2"},       {"credit", "3"},
                                                                  {"consideration", "4"}, {"type15", "15"}};
  for (const auto& [name, index] : kinds) {
    // The sale is parsed without payments, which would be refused as it stands; the next line adds
    // them. Building that part in code lets the kind vary without pasting the name into JSON text.
    json doc = json::parse(With(R"("type":"sale","items":[{"name":"a","quantity":"1","price":"1","vat":"none"}])"));
    doc["payments"] = {{{"kind", name}, {"amount", "1"}}};
    const auto mapped = MapJsonDocument(TJsonKind::Fiscal, doc);
    // The search starts at the element name, so it can match only a payment and not a TypeIndex
    // written elsewhere, and the closing quote keeps 1 apart from 15.
    EXPECT_NE(mapped.Xml.find("<Payment TypeIndex=\"" + std::string(index) + "\""), std::string::npos) << name;
  }
}

// Json is a std::string here, unlike in TMapCase, because many rows are built by With and Sale.
// Those return temporaries, and a plain pointer into one would dangle before the loop reads it.
struct TRefusedCase {
  TJsonKind Kind;
  std::string Json;
  const char* Problem;
};

// The least that is accepted as items. Together with kPays it fills in the valid rest of a
// document, so that a row is refused only for the one thing it changes.
const char* const kItems = R"("items":[{"name":"a","quantity":"1","price":"1","vat":"none"}])";
// The matching valid payment. Like kItems it is a bare member without braces or commas, so each
// row has to supply the commas around it.
const char* const kPays = R"("payments":[{"kind":"cash","amount":"1"}])";

// Puts the given item third, after two good ones, so its problems must be reported under /items/2.
// That proves the pointer carries the real index, counted from zero, and not just the first or the
// last. The argument goes in as raw JSON and need not be an object: one row passes a bare string.
std::string Sale(const std::string& item) {
  return With(R"("type":"sale","items":[{"name":"a","quantity":"1","price":"1","vat":"none"},)"
              R"({"name":"b","quantity":"1","price":"1","vat":"none"},)" +
              item + "]," + kPays);
}

// Every problem reads as a JSON pointer, a colon and the reason, with "/" alone for the document
// itself. A missing field is "required" with what was expected; a wrong one repeats the value as
// JSON, so a text keeps its quotes and a number has none. The texts are compared exactly, so
// rewording a message or adding a name to a list of choices means changing rows here.
TEST(JsonDocument, ADocumentThatDoesNotFitNamesItsFirstProblem) {
  // Decimals have to be texts: the number 1 is refused as a quantity, as are a comma, a sign, a
  // bare trailing point and too many digits after it. Fourteen digits before the point are one too
  // many. Department 18446744073709551615 is the largest unsigned 64-bit value, which would turn
  // into -1 if narrowed to a signed one before the range check; the message must show it
  // unchanged. A date must exist in the calendar, so 2024-02-30 fails despite its shape. The
  // fields allowed in a line depend on its kind: a type fits a barcode but not a qr.
  const std::vector<TRefusedCase> cases = {
      {TJsonKind::Fiscal, "[1]", R"(/: [1] is not an object: a fiscal document)"},
      {TJsonKind::Fiscal, R"({"operator":{"name":"a"}})",
       R"(/type: required, one of "sale", "return", "correction", "correction2", "cash_in", "cash_out", )"
       R"("x_report", "z_report", "open_shift", "check_marking")"},
      {TJsonKind::Fiscal, R"({"type":"refund"})",
       R"(/type: "refund" is not one of "sale", "return", "correction", "correction2", "cash_in", "cash_out", )"
       R"("x_report", "z_report", "open_shift", "check_marking")"},
      {TJsonKind::Fiscal, R"({"type":"x_report"})", "/operator: required, an object: the operator"},
      {TJsonKind::Fiscal, R"({"type":"x_report","operator":{}})", "/operator/name: required, a text"},
      {TJsonKind::Fiscal, R"({"type":"x_report","operator":{"name":7}})", "/operator/name: 7 is not a text"},
      {TJsonKind::Fiscal, R"({"type":"x_report","operator":{"name":"a"},"amount":"1"})",
       "/amount: is not a field of an X report"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1,5","price":"1","vat":"none"})"),
       R"(/items/2/quantity: "1,5" is not a decimal with at most three digits after the point)"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1.0005","price":"1","vat":"none"})"),
       R"(/items/2/quantity: "1.0005" is not a decimal with at most three digits after the point)"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":1,"price":"1","vat":"none"})"),
       R"(/items/2/quantity: 1 is not a decimal with at most three digits after the point)"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1","price":"45.001","vat":"none"})"),
       R"(/items/2/price: "45.001" is not a decimal with at most two digits after the point)"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1","price":"-1","vat":"none"})"),
       R"(/items/2/price: "-1" is not a decimal with at most two digits after the point)"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1","price":"1.","vat":"none"})"),
       R"(/items/2/price: "1." is not a decimal with at most two digits after the point)"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1","price":"99999999999999","vat":"none"})"),
       R"(/items/2/price: "99999999999999" is not a decimal with at most two digits after the point)"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1","price":"1"})"),
       R"(/items/2/vat: required, one of "vat20", "vat10", "vat0", "none", "vat20_120", "vat10_110", "vat5", )"
       R"("vat7", "vat5_105", "vat7_107", "vat22", "vat22_122")"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1","price":"1","vat":"vat18"})"),
       R"(/items/2/vat: "vat18" is not one of "vat20", "vat10", "vat0", "none", "vat20_120", "vat10_110", "vat5", )"
       R"("vat7", "vat5_105", "vat7_107", "vat22", "vat22_122")"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1","price":"1","vat":"none","department":17})"),
       "/items/2/department: 17 is not a whole number from 1 to 16"},
      {TJsonKind::Fiscal,
       Sale(R"({"name":"c","quantity":"1","price":"1","vat":"none","department":18446744073709551615})"),
       "/items/2/department: 18446744073709551615 is not a whole number from 1 to 16"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1","price":"1","vat":"none","qty":"1"})"),
       "/items/2/qty: is not a field of an item"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1","price":"1","vat":"none","marking":{"status":1}})"),
       "/items/2/marking/code: required, a text"},
      {TJsonKind::Fiscal,
       Sale(R"({"name":"c","quantity":"1","price":"1","vat":"none","requisites":[{"byte":300,"tag":1}]})"),
       "/items/2/requisites/0/byte: 300 is not a whole number from 0 to 255"},
      {TJsonKind::Fiscal, Sale(R"({"name":"c","quantity":"1","price":"1","vat":"none","text":[{"color":"red"}]})"),
       "/items/2/text/0: is not a line (text, barcode, qr, feed, beep, drawer, logo or pause)"},
      {TJsonKind::Fiscal, Sale(R"("water")"), R"(/items/2: "water" is not an object: an item)"},
      {TJsonKind::Fiscal, With(R"("type":"sale","items":[],)" + std::string(kPays)),
       "/items: is empty, expected at least one: an item"},
      {TJsonKind::Fiscal, With(R"("type":"sale",)" + std::string(kItems)),
       "/payments: required, an array of a payment"},
      {TJsonKind::Fiscal, With(R"("type":"sale","items":{},)" + std::string(kPays)),
       "/items: {} is not an array of an item"},
      {TJsonKind::Fiscal,
       With(R"("type":"sale",)" + std::string(kItems) + R"(,"payments":[{"kind":"bitcoin","amount":"1"}])"),
       R"(/payments/0/kind: "bitcoin" is not one of "cash", "card", "prepaid", "credit", "consideration", "type5", )"
       R"("type6", "type7", "type8", "type9", "type10", "type11", "type12", "type13", "type14", "type15")"},
      {TJsonKind::Fiscal, With(R"("type":"sale","customer":{"electronic":"yes"},)" + std::string(kItems) + "," + kPays),
       R"(/customer/electronic: "yes" is not true or false)"},
      {TJsonKind::Fiscal,
       With(R"("type":"correction2","correction":{"sign":"income","date":"2024-02-30","number":"1"},)" +
            std::string(kItems) + "," + kPays),
       R"(/correction/date: "2024-02-30" is not a date YYYY-MM-DD)"},
      // In one command the register needs the reason; with items it does not (above).
      {TJsonKind::Fiscal,
       With(R"("type":"correction","taxation":"osn","correction":{"sign":"income","date":"2024-03-15",)"
            R"("number":"1"})"),
       "/correction/reason: required, a text"},
      {TJsonKind::Fiscal, With(R"("type":"cash_in","amount":"")"),
       R"(/amount: "" is not a decimal with at most two digits after the point)"},
      {TJsonKind::Unfiscal, R"({"lines":[{"text":"a"},{"feed":0}]})",
       "/lines/1/feed: 0 is not a whole number from 1 to 255"},
      {TJsonKind::Unfiscal, R"({"lines":[{"qr":"a","type":"ean13"}]})", "/lines/0/type: is not a field of a QR code"},
      {TJsonKind::Program, R"({"taxes":[{"vat":"vat20","rate":2000}]})", "/taxes/0/name: required, a text"},
  };
  // The empty XML is required as well: a document refused at its third item must not return the
  // first two.
  for (const auto& c : cases) ExpectMapped(c.Kind, c.Json, "", c.Problem);
}

// The schema comes from the same tables: every kind, its required fields.
TEST(JsonDocument, TheSchemaIsMadeFromTheSameTables) {
  // Held as const, so indexing it cannot quietly add a missing key as it would on a changeable
  // json object.
  const json fiscal = JsonDocumentSchema(TJsonKind::Fiscal);
  // Has to come before the indexing below: operator[] on a const json object needs the key to
  // exist, and a missing one is undefined behaviour, not an error that can be caught.
  ASSERT_TRUE(fiscal.contains("oneOf"));
  std::vector<std::string> kinds;
  // Each alternative allows just one value of type, so the first entry of its enum is the name of
  // the kind.
  for (const auto& k : fiscal["oneOf"]) kinds.push_back(k["properties"]["type"]["enum"][0]);
  // The order is compared too. It is the order in which the refusal of an unknown type lists its
  // choices, and it makes position 0 below the sale.
  EXPECT_EQ(kinds, (std::vector<std::string>{"sale", "return", "correction", "correction2", "cash_in", "cash_out",
                                             "x_report", "z_report", "open_shift", "check_marking"}));
  const json& sale = fiscal["oneOf"][0];
  // JSON arrays compare by position, so this fixes the order of the required fields as well as the
  // set. Optional ones such as taxation or customer must not appear.
  EXPECT_EQ(sale["required"], json({"type", "operator", "items", "payments"}));
  // The schema's side of the "is not a field of" refusal: a validator using the schema must turn
  // down unknown fields just as the mapper does.
  EXPECT_EQ(sale["additionalProperties"], false);
  // The first "items" is the sale's own field, the second the schema keyword for what each element
  // of an array looks like.
  const json& item = sale["properties"]["items"]["items"];
  EXPECT_EQ(item["required"], json({"name", "quantity", "price", "vat"}));
  // The same rule the refused quantities show: one to thirteen digits, then optionally a point
  // with one to three more. "1.0005" has four after the point, "1." has none and "1,5" has no
  // point, so none of them match.
  EXPECT_EQ(item["properties"]["quantity"]["pattern"], "^[0-9]{1,13}(\\.[0-9]{1,3})?$");
  // One entry for each rate checked by index above; a rate added to the tables has to be added
  // there as well as counted here.
  EXPECT_EQ(item["properties"]["vat"]["enum"].size(), 12u);
  EXPECT_EQ(JsonDocumentSchema(TJsonKind::Unfiscal)["required"], json({"lines"}));
  // "name" stands before "rate" here although the program document above writes the rate first:
  // the order comes from the table, not from a document.
  EXPECT_EQ(JsonDocumentSchema(TJsonKind::Program)["properties"]["taxes"]["items"]["required"],
            json({"vat", "name", "rate"}));
}

}  // namespace
