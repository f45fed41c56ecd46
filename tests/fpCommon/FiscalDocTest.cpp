// The fiscal document: loader errors, header and custom properties, the
// receipt body as the consumers read it, FFD lookup and the reply document.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/uXml.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "support/DocRig.h"

namespace {

using support::ErrorOf;
using TDoc = support::TLoaded<TFiscalDocument>;

TEST(FiscalDocLoad, ErrorTexts) {
  // One input text and the error it must leave in the second constructor argument.
  struct C {
    const char* Xml;
    const char* Error;  // prefix for syntax errors
  };
  // The first case loads without error. A document holding only a declaration and a comment counts
  // as having no root, and the root name is matched with its case.
  const C cases[] = {
      {"<FiscalDocument DocType='Receipt'/>", ""},
      {"", "FiscalDocument xml root element is absent"},
      {"<?xml version='1.0'?><!-- nothing -->", "FiscalDocument xml root element is absent"},
      {"<Unfiscal/>", "FiscalDocument xml root element is not FiscalDocument"},
      {"<fiscaldocument/>", "FiscalDocument xml root element is not FiscalDocument"},
      {"<FiscalDocument><Receipt></FiscalDocument>", "FiscalDocument xml loading syntax error: "},
      {"<FiscalDocument DocType=Receipt/>", "FiscalDocument xml loading syntax error: "},
  };
  for (const C& c : cases) {
    // Starts with old text, so a successful load has to clear it and not just leave it alone.
    std::string err = "stale";
    TFiscalDocument doc(c.Xml, err);
    // The tail of a syntax error comes from the parser, so only the prefix is fixed and the rest
    // must merely be there.
    if (std::string(c.Error).find("syntax") != std::string::npos) {
      EXPECT_EQ(err.rfind(c.Error, 0), 0u) << c.Xml << " -> " << err;
      EXPECT_GT(err.size(), std::string(c.Error).size()) << "the parser's message follows";
    } else {
      EXPECT_EQ(err, c.Error) << c.Xml;
    }
    // Root is null exactly when an error was reported, so callers may test either one.
    EXPECT_EQ(doc.Root() != nullptr, err.empty()) << c.Xml;
  }
  std::string err;
  // A null pointer is treated like empty text and must not be dereferenced.
  TFiscalDocument none(nullptr, err);
  EXPECT_EQ(err, "FiscalDocument xml root element is absent");
}

TEST(FiscalDocLoad, Windows1251Document) {
  // Each \x escape ends at the following backslash, so no letter is drawn into it. The name is six
  // bytes here, one per letter, and must come out as UTF-8, where the same six letters take
  // twelve.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
      "<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"\xC8\xE2\xE0\xED\xEE\xE2\"/></Header>"
      "</FiscalDocument>";
  TDoc d(xml);
  ASSERT_EQ(d.Error, "");
  EXPECT_EQ(d.Root().Header(kRequired).Operator(kRequired).Name(kRequired).AsString(), "Иванов");
}

TEST(FiscalDoc, HeaderOperatorRules) {
  TDoc d("<FiscalDocument DocType='Report'><Header><Operator Id='7'/></Header></FiscalDocument>");
  EXPECT_EQ(d.Root().DocType(kRequired).AsDocType(), dtReport);
  const TOperator_Tag& op = d.Root().Header(kRequired).Operator(kRequired);
  // The message gives the path of elements joined by tildes, then a dash and the attribute.
  // ErrorOf hands back that message for comparison.
  EXPECT_EQ(ErrorOf([&] { op.Name(kRequired); }), "FiscalDocument ~ Header ~ Operator - Name attribute is absent");
  EXPECT_EQ(op.TaxPayerIdNum(kOptional, "").AsString(), "");
  EXPECT_EQ(d.Root().Header(kRequired).Unfiscal(), nullptr);
  // An optional element that is missing is still an object, marked absent, so calls can be chained
  // on it. An optional Unfiscal is a pointer instead and comes back null.
  EXPECT_TRUE(d.Root().Footer(kOptional).IsAbsent());
  EXPECT_EQ(d.Root().Footer(kOptional).Unfiscal(), nullptr);
  TDoc noOp("<FiscalDocument DocType='Report'><Header/></FiscalDocument>");
  EXPECT_EQ(ErrorOf([&] { noOp.Root().Header(kRequired).Operator(kRequired); }),
            "FiscalDocument ~ Header ~ Operator tag is absent");
}

TEST(FiscalDoc, RootPaymentForCashInOut) {
  // The payment lies inside Receipt here. Only a direct child of the root counts for cash in and
  // out, so the lookup must not search deeper.
  TDoc inReceipt(
      "<FiscalDocument DocType='CashInOut'><Receipt><Payments><Payment Value='100'/></Payments></Receipt>"
      "</FiscalDocument>");
  EXPECT_EQ(ErrorOf([&] { inReceipt.Root().Payment(kRequired); }), "FiscalDocument ~ Payment tag is absent");
  EXPECT_TRUE(inReceipt.Root().Payment(kOptional).IsAbsent());
  // With two payments the first is the one returned, while RootPayments still lists both. Negative
  // sums are accepted.
  TDoc two("<FiscalDocument DocType='CashInOut'><Payment Value='-5000'/><Payment Value='7'/></FiscalDocument>");
  EXPECT_EQ(two.Root().Payment(kRequired).Value(kRequired).AsInteger(), -5000);
  EXPECT_EQ(two.Root().RootPayments().Count(), 2);
  EXPECT_EQ(two.Root().Payment(kRequired).GetPath(), "FiscalDocument ~ Payment");
}

TEST(FiscalDoc, FindCustomProp) {
  // The first name is in lower case with blanks around it and the second is the plain form.
  // Finding the first shows that the lookup ignores both differences.
  TDoc d(
      "<FiscalDocument><Header><CustomProperties>"
      "<CustomProp><Name> {2a8ef470-821b-43b6-b16e-2517ddd1f768} </Name><Data> 1</Data></CustomProp>"
      "<CustomProp><Name>{2A8EF470-821B-43B6-B16E-2517DDD1F768}</Name><Data>1</Data></CustomProp>"
      "<CustomProp><Name>{44727918-5294-40F8-9FF8-65270A8E2C9C}</Name></CustomProp>"
      "<CustomProp><Data>orphan</Data></CustomProp>"
      "<!-- comment --><Other/>"
      "</CustomProperties></Header></FiscalDocument>");
  const TCustomProperties_Tag& cp = d.Root().Header(kRequired).CustomProperties(kOptional);
  // Four, because the comment and the Other element are not properties.
  EXPECT_EQ(cp.CustomProps().Count(), 4);
  EXPECT_EQ(cp.FindCustomProp(kCustomPropElectronic), " 1");  // the first wins, Data unchanged
  EXPECT_EQ(cp.FindCustomProp(kCustomPropBuyerContact), "");  // no Data: empty
  // No match also gives empty text, so a caller can't tell a missing property from one without
  // Data.
  EXPECT_EQ(cp.FindCustomProp(kCustomPropBuyerContactAlt), "");
  EXPECT_EQ(cp.FindCustomProp(""), "orphan");  // a property without Name has the empty name
}

// One attribute read the way the receipt flow reads it.
struct TReadCase {
  const char* Item;  // attributes of the Item element
  std::function<std::string(const TItem_Tag&)> Read;
  const char* Want;  // the value as text, or the message
};

// Turns the number into text so that values and error messages can share one expected field. A bad
// value raises from AsInteger.
std::string Int(const T_Attr& a) { return std::to_string(a.AsInteger()); }

TEST(ReceiptDoc, ItemAttributeRules) {
  // Each message must start with this path. The loop cuts it off so the table can hold just the
  // ending.
  const char* kPath = "FiscalDocument ~ Receipt ~ Item - ";
  auto name = [](const TItem_Tag& i) { return i.Name(kRequired).AsString(); };
  auto code = [](const TItem_Tag& i) { return i.Code(kRequired).AsString(); };
  auto qty = [](const TItem_Tag& i) { return Int(i.Quantity(kRequired)); };
  // The empty default makes a missing price fail in the conversion, so its message differs from
  // those of the required attributes.
  auto price = [](const TItem_Tag& i) { return Int(i.PriceToPay(kOptional, "")); };
  auto dept = [](const TItem_Tag& i) { return Int(i.Department(kRequired)); };
  auto adv = [](const TItem_Tag& i) { return Int(i.ForAdvance(kOptional, "0")); };
  // No default is given here, so IsDefault tells a missing attribute from an empty one: missing
  // reads as absent, while an empty value goes on to Int and raises.
  auto kind = [](const TItem_Tag& i) {
    const T_Attr a = i.ItemKind(kOptional);
    return a.IsDefault() ? std::string("absent") : Int(a);
  };
  auto unit = [](const TItem_Tag& i) { return Int(i.QuantityUnitType(kOptional, "0")); };
  auto parts = [](const TItem_Tag& i) { return Int(i.PartsPerPackage(kOptional, "0")); };
  // Some rows have no attributes at all, to show what each reader does when its attribute is
  // missing: required ones raise, while those with a default of 0 give 0. A fraction such as 1,5
  // is refused, not rounded.
  const TReadCase cases[] = {
      {"Name='Молоко 1л'", name, "Молоко 1л"},
      {"", name, "Name attribute is absent"},
      {"Code='4600000000001'", code, "4600000000001"},
      {"", code, "Code attribute is absent"},
      {"Quantity='1500'", qty, "1500"},
      {"", qty, "Quantity attribute is absent"},
      {"Quantity='1,5'", qty, "Quantity value \"1,5\" is not integer"},
      {"PriceToPay='8990'", price, "8990"},
      {"", price, "PriceToPay value \"\" is not integer"},
      {"Department='99'", dept, "99"},
      {"", dept, "Department attribute is absent"},
      {"", adv, "0"},
      {"ForAdvance='1'", adv, "1"},
      {"", kind, "absent"},
      {"ItemKind='2'", kind, "2"},
      {"ItemKind=''", kind, "ItemKind value \"\" is not integer"},
      {"", unit, "0"},
      {"QuantityUnitType='11'", unit, "11"},
      {"", parts, "0"},
      {"PartsPerPackage='4'", parts, "4"},
  };
  for (const TReadCase& c : cases) {
    // Each row gets a document of its own with a single item, so the attributes of one row can't
    // affect another.
    TDoc d(std::string("<FiscalDocument><Receipt><Items><Item ") + c.Item + "/></Items></Receipt></FiscalDocument>");
    ASSERT_EQ(d.Error, "");
    const TItem_Tag& item = d.Root().Receipt(kRequired).Items()[0];
    std::string got;
    try {
      got = c.Read(item);
    } catch (const EXmlTagError& e) {
      got = e.what();
      ASSERT_EQ(got.rfind(kPath, 0), 0u) << got;
      // What is left of the message is, for example, "Name attribute is absent".
      got = got.substr(std::string(kPath).size());
    }
    EXPECT_EQ(got, c.Want) << c.Item;
  }
}

// The sums agree when Quantity counts thousandths: 12000 times 2000 over 1000 is 24000, less 37 is
// 23963, which is 10000 plus 13963. The -500 of the item is not part of that sum. No test checks
// it, but keep it so when editing.
const char* kSale =
    "<FiscalDocument DocType='Receipt'>"
    "<Receipt TaxType='1'><Items>"
    " <Item Name='Сок' Code='1' Quantity='2000' PriceToPay='12000' Department='2'>"
    "  <Taxes><Tax TaxRateIndex='1'/><Tax TaxRateIndex='3'/></Taxes>"
    "  <DiscInfos><DiscInfo Name='Скидка по карте' Value='-500'><Unfiscal Position='Before'>"
    "   <TextLine Text='*'/></Unfiscal></DiscInfo></DiscInfos>"
    "  <MarkingData Value='MDEwNDYwNDA2MDAwNjAwMDIx' EstimatedStatus='2'/>"
    "  <Unfiscal><TextLine Text='после'/></Unfiscal>"
    "  <CustomData><A>1</A>txt<B/></CustomData>"
    "  <RawTLVAttributes><TLVSTR Id='1191' Value='доп'/></RawTLVAttributes>"
    " </Item>"
    "</Items>"
    "<Discounts><Discount Name='Округление' Value='-37'/></Discounts>"
    "<Payments><Payment TypeIndex='0' Value='10000' Name='Наличные'/>"
    "<Payment TypeIndex='1' Value='13963' Name='Карта'/></Payments>"
    "</Receipt></FiscalDocument>";

TEST(ReceiptDoc, BodyInDocumentOrder) {
  TDoc d(kSale);
  ASSERT_EQ(d.Error, "");
  const TReceipt_Tag& r = d.Root().Receipt(kRequired);
  EXPECT_EQ(r.TaxType(kOptional, "0").AsTaxType(), ttSimplifiedIncome);
  const TItem_Tag& item = r.Items()[0];
  ASSERT_EQ(item.Taxes().Count(), 2);
  EXPECT_EQ(item.Taxes()[0].TaxRateIndex(kRequired).AsInteger(), 1);
  ASSERT_EQ(item.DiscInfos().Count(), 1);
  // The wide string is UTF-16, hence the u literal.
  EXPECT_EQ(item.DiscInfos()[0].Name(kRequired).AsWideString(), u"Скидка по карте");
  ASSERT_NE(item.DiscInfos()[0].Unfiscal(), nullptr);
  EXPECT_TRUE(item.DiscInfos()[0].Unfiscal()->PrintsBefore());
  ASSERT_NE(item.MarkingData(), nullptr);
  // The 24 Base64 characters decode to these 18 digits.
  EXPECT_EQ(item.MarkingData()->Value(kRequired).AsBase64(), "010460406000600021");
  EXPECT_EQ(item.MarkingData()->EstimatedStatus(kOptional, "255").AsInteger(), 2);
  // The sample has no NoOnline, so this reads the default.
  EXPECT_EQ(item.MarkingData()->NoOnline(kOptional, "0").AsInteger(), 0);
  ASSERT_NE(item.Unfiscal(), nullptr);
  // This Unfiscal has no Position, and after is what that means; the one in the discount says
  // Before.
  EXPECT_TRUE(item.Unfiscal()->PrintsAfter());
  // Text between elements counts as a node of its own: A, the bare txt and B make three.
  ASSERT_EQ(item.CustomData().Count(), 3);
  EXPECT_EQ(item.CustomData()[0].TagName(), "A");
  EXPECT_EQ(item.CustomData()[0].TagText(), "1");
  EXPECT_EQ(item.CustomData()[1].TagText(), "txt");
  // This part is handed over as a plain XML node, so children and attributes are asked for by
  // name.
  EXPECT_EQ(item.RawTLVAttributes().Child("TLVSTR").Attr("Value"), "доп");
  EXPECT_EQ(r.Discounts()[0].Value(kRequired).AsInteger(), -37);
  ASSERT_EQ(r.Payments().Count(), 2);
  EXPECT_EQ(r.Payments()[0].TypeIndex(kRequired).AsInteger(), 0);
  EXPECT_EQ(r.Payments()[1].Name(kRequired).AsString(), "Карта");
}

TEST(ReceiptDoc, PaymentAndMarkingMessages) {
  TDoc d(
      "<FiscalDocument><Receipt><Items><Item><MarkingData Value='@@'/></Item></Items>"
      "<Payments><Payment Value='1'/></Payments></Receipt></FiscalDocument>");
  const TReceipt_Tag& r = d.Root().Receipt(kRequired);
  // The list element Payments does not appear in the path, nor does Items in the messages above.
  EXPECT_EQ(ErrorOf([&] { r.Payments()[0].TypeIndex(kRequired); }),
            "FiscalDocument ~ Receipt ~ Payment - TypeIndex attribute is absent");
  // Value itself succeeds because the attribute is there; the error comes from decoding it.
  EXPECT_EQ(ErrorOf([&] { r.Items()[0].MarkingData()->Value(kRequired).AsBase64(); }),
            "FiscalDocument ~ Receipt ~ Item ~ MarkingData - Value value \"@@\" is wrong Base64 value");
  EXPECT_EQ(r.Items()[0].Unfiscal(), nullptr);
  // A missing element gives an empty node equal to a default-built one, unlike Unfiscal, which
  // gives null.
  EXPECT_EQ(r.Items()[0].RawTLVAttributes(), xml::TXmlNode());
}

// Tag 1177 stands both inside the STLV and at the top level, with the inner one first, so order in
// the document alone would pick the wrong one. Tag 1178 exists only inside.
const char* kFfd =
    "<FiscalDocument DocType='CorrectionReceipt'><FFD Code='x'>"
    "<STLV Tag='1174'><TLV Tag='1177' Value='inner'/><TLV Tag='1178' Value='2024-03-01T00:00:00'/></STLV>"
    "<TLV Tag='1054' Value='1'/>"
    "<TLV Tag='1177' Value='outer'/>"
    "<STLV Tag='1031'/>"
    "</FFD></FiscalDocument>";

TEST(FfdDoc, GetTlvPrecedenceAndDefaults) {
  TDoc d(kFfd);
  const TFFD_Tag& ffd = d.Root().FFD(kRequired);
  EXPECT_EQ(ffd.GetTLV(1054, kRequired).AsInteger(), 1);
  EXPECT_EQ(ffd.GetTLV(1177, kRequired).AsString(), "outer");  // top level wins
  // Not found at the top level, so the lookup goes on into the STLV.
  EXPECT_EQ(ffd.GetTLV(1178, kRequired).AsDateTime().Month, 3);
  // This message names the tag but has no element path, as there is no element to point at.
  EXPECT_EQ(ErrorOf([&] { ffd.GetTLV(1179, kRequired); }), "Required TLV Tag=\"1179\" is missed");
  // An STLV's own Tag does not match.
  const T_Attr cash = ffd.GetTLV(1031, kOptional, "0");
  // The sample does have an STLV with Tag 1031, yet the lookup falls back to the default, whose
  // name is made from the tag number.
  EXPECT_TRUE(cash.IsDefault());
  EXPECT_EQ(cash.Name(), "TLV_Tag_1031");
  const T_Attr card = ffd.GetTLV(1081, kOptional, "0");
  // The first default is read again after a second lookup has made its own. If the two shared one
  // object, cash would change under its holder.
  EXPECT_EQ(cash.AsInteger() + card.AsInteger(), 0);  // both still valid
  // DefaultTLV gives the default made last, here the one for 1081.
  EXPECT_EQ(ffd.DefaultTLV()->Name(), "TLV_Tag_1081");
  EXPECT_EQ(ffd.GetTLV(1228, kOptional).AsString(), "");
}

TEST(FfdDoc, MalformedTlvElements) {
  // The lookup is optional and wants another tag, but it still raises: Tag has to be converted for
  // each element it compares, so one malformed TLV breaks lookups that reach it.
  TDoc badTag("<FiscalDocument><FFD><STLV><TLV Tag='x' Value='1'/></STLV></FFD></FiscalDocument>");
  EXPECT_EQ(ErrorOf([&] { badTag.Root().FFD(kRequired).GetTLV(1054, kOptional, "0"); }),
            "FiscalDocument ~ FFD ~ STLV ~ TLV - Tag value \"x\" is not integer");
  // The element matches the tag but has no Value, which is reported as an absent attribute and not
  // as a missed TLV.
  TDoc noValue("<FiscalDocument><FFD><TLV Tag='1054'/></FFD></FiscalDocument>");
  EXPECT_EQ(ErrorOf([&] { noValue.Root().FFD(kRequired).GetTLV(1054, kRequired); }),
            "FiscalDocument ~ FFD ~ TLV - Value attribute is absent");
  TDoc noTag("<FiscalDocument><FFD><TLV Value='1'/></FFD></FiscalDocument>");
  EXPECT_EQ(ErrorOf([&] { noTag.Root().FFD(kRequired).GetTLV(1054, kRequired); }),
            "FiscalDocument ~ FFD ~ TLV - Tag attribute is absent");
  TDoc noFfd("<FiscalDocument DocType='CorrectionReceipt'/>");
  EXPECT_EQ(ErrorOf([&] { noFfd.Root().FFD(kRequired); }), "FiscalDocument ~ FFD tag is absent");
}

TEST(ReportDoc, ReportTypeAndInvoice) {
  TDoc d(
      "<FiscalDocument DocType='Report'><Report ReportType='x'/>"
      "<Invoice INN='7707083893' Name='ПАО Сбербанк' Address='Москва'/></FiscalDocument>");
  // An unknown report type reads as rtNothing, but a missing attribute raises, as the second
  // document shows.
  EXPECT_EQ(d.Root().Report(kRequired).ReportType(kRequired).AsReportType(), rtNothing);
  EXPECT_EQ(d.Root().Invoice(kOptional).INN(kOptional, "").AsString(), "7707083893");
  TDoc none("<FiscalDocument DocType='Report'><Report/></FiscalDocument>");
  EXPECT_EQ(ErrorOf([&] { none.Root().Report(kRequired).ReportType(kRequired); }),
            "FiscalDocument ~ Report - ReportType attribute is absent");
}

TEST(FiscalDocReturn, CheckMarkingReply) {
  TFiscalDocumentReturn ret;
  // The arguments end up as Result, Message and MarkSign, in that order.
  ret.SetCheckMarkingInfo("0", TFiscalDocumentReturn::ResultMessage(cmrValid, ""), "0");
  const std::string xml = ret.GetXml();
  // Nothing, not even a line break, may stand between the declaration and the root element.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><FiscalDocumentReturn>", 0), 0u) << xml;
  // A substring is searched for, so more attributes may follow MarkSign, but these three must keep
  // their order and wording.
  EXPECT_NE(xml.find("<CheckMarkingInfo Result=\"0\" Message=\"проверка пройдена, маркировка валидная\" "
                     "MarkSign=\"0\""),
            std::string::npos)
      << xml;
  // For cmrOther the text passed in is ignored in favour of a fixed one; for cmrUnsupported it
  // becomes the message.
  EXPECT_EQ(TFiscalDocumentReturn::ResultMessage(cmrOther, "x"), "проверка не пройдена");
  EXPECT_EQ(TFiscalDocumentReturn::ResultMessage(cmrUnsupported, "Ошибка ФН"), "Ошибка ФН");
  EXPECT_EQ(TFiscalDocumentReturn::ResultDescription(cmrInvalid), "проверка пройдена, маркировка не валидная");
  // No single bit decides the sign: 1 gives 0, 3 gives 2, 7 gives 0 again and 15 gives 1. The
  // value has to be judged as a whole.
  const std::pair<int, const char*> signs[] = {{1, "0"},  {5, "0"}, {7, "0"}, {17, "0"},
                                               {15, "1"}, {0, "2"}, {3, "2"}, {255, "2"}};
  for (const auto& [v, want] : signs) EXPECT_EQ(TFiscalDocumentReturn::MarkSignOf(v), want) << v;
}

}  // namespace
