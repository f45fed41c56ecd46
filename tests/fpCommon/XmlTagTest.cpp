// The element framework: presence, defaults, paths, typed readers and their
// messages, enumeration tables.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fpCommon/document/uXMLcommon.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "support/DocRig.h"

namespace {

using support::ErrorOf;

// A fiscal document loaded from text, with its items at hand.
struct TDoc : support::TLoaded<TFiscalDocument> {
  using TLoaded::TLoaded;
  // Throws if the document has no Receipt or has no item at `i`. The reference points into the
  // loaded document, so it must not outlive this TDoc.
  const TItem_Tag& Item(size_t i = 0) const { return Root().Receipt(kRequired).Items()[i]; }
};

// Gives the tests three states of an attribute in one item: filled (Name, Department), written but
// empty (Code, Quantity), and not written at all (PriceToPay, ForAdvance and others).
const char* kItemDoc =
    "<FiscalDocument DocType='Receipt'><Receipt><Items>"
    "<Item Name='Хлеб' Code='' Quantity='' Department='1'/>"
    "</Items></Receipt></FiscalDocument>";

TEST(XmlTag, EmptyAttributeIsPresent) {
  TDoc d(kItemDoc);
  // An ASSERT, because the steps below walk the loaded tree and mean nothing if the text did not
  // load.
  ASSERT_EQ(d.Error, "");
  const T_Attr q = d.Item().Quantity(kRequired);
  EXPECT_FALSE(q.IsDefault());
  EXPECT_EQ(q.Value(), "");
  // kRequired asks only that the attribute be written, so the empty text passes it and fails
  // later, in the conversion. ErrorOf hands back the message of what was thrown.
  EXPECT_EQ(ErrorOf([&] { d.Item().Quantity(kRequired).AsInteger(); }),
            "FiscalDocument ~ Receipt ~ Item - Quantity value \"\" is not integer");
  // A present empty attribute wins over the default text.
  EXPECT_EQ(d.Item().Code(kOptional, "dflt").AsString(), "");
}

TEST(XmlTag, DefaultTextIsConvertedLikeAnyValue) {
  TDoc d(kItemDoc);
  // Asking with an unusable default is no error in itself. The text is kept as given, and the
  // conversion reports it with the element's path, as if it had been written there.
  const T_Attr p = d.Item().PriceToPay(kOptional, "");
  EXPECT_TRUE(p.IsDefault());
  EXPECT_EQ(p.Name(), "PriceToPay");
  EXPECT_EQ(ErrorOf([&] { p.AsInteger(); }), "FiscalDocument ~ Receipt ~ Item - PriceToPay value \"\" is not integer");
  EXPECT_EQ(d.Item().ForAdvance(kOptional, "0").AsInteger(), 0);
}

TEST(XmlTag, SuccessiveDefaultsStayValid) {
  TDoc d(kItemDoc);
  // The element keeps one default slot, but values handed out are copies:
  // an earlier default is never invalidated by a later one.
  const T_Attr a = d.Item().QuantityUnitType(kOptional, "0");
  const T_Attr b = d.Item().PartsPerPackage(kOptional, "4");
  EXPECT_EQ(a.Name(), "QuantityUnitType");
  EXPECT_EQ(a.AsInteger(), 0);
  EXPECT_EQ(b.AsInteger(), 4);
  // The slot shows only the latest default: PartsPerPackage has replaced QuantityUnitType. The
  // ASSERT guards the dereference that follows.
  ASSERT_NE(d.Item().DefaultAttr(), nullptr);
  EXPECT_EQ(d.Item().DefaultAttr()->Name(), "PartsPerPackage");
}

TEST(XmlTag, AbsentMessagesAndSeparators) {
  TDoc d("<FiscalDocument><Receipt><Items><Item/></Items></Receipt></FiscalDocument>");
  // An attribute is joined to its element with " - ", a child element with " ~ ", so a message
  // tells which of the two is missing.
  EXPECT_EQ(ErrorOf([&] { d.Root().DocType(kRequired); }), "FiscalDocument - DocType attribute is absent");
  EXPECT_EQ(ErrorOf([&] { d.Item().Quantity(kRequired); }),
            "FiscalDocument ~ Receipt ~ Item - Quantity attribute is absent");
  EXPECT_EQ(ErrorOf([&] { d.Root().Header(kRequired); }), "FiscalDocument ~ Header tag is absent");
  EXPECT_EQ(ErrorOf([&] { d.Root().Receipt(kRequired).Order(kRequired); }),
            "FiscalDocument ~ Receipt ~ Order tag is absent");
}

TEST(XmlTag, DefaultElementsCarryPathsAndDefaults) {
  TDoc d("<FiscalDocument DocType='Receipt'/>");
  // An absent optional child comes back as an element without a node, not as an error. It still
  // knows its tag name and its place in the path.
  const TInvoice_Tag& inv = d.Root().Invoice(kOptional);
  EXPECT_TRUE(inv.IsAbsent());
  EXPECT_FALSE(inv.Node());
  EXPECT_EQ(inv.TagName(), "Invoice");
  EXPECT_EQ(inv.TagText(), "");
  EXPECT_EQ(inv.Name(kOptional, "").AsString(), "");
  EXPECT_EQ(ErrorOf([&] { inv.INN(kRequired); }), "FiscalDocument ~ Invoice - INN attribute is absent");
  // Default elements have default children of their own, all the way down.
  const TOperator_Tag& op = d.Root().Receipt(kOptional).Order(kOptional).Operator(kOptional);
  EXPECT_TRUE(op.IsAbsent());
  EXPECT_EQ(op.GetPath(), "FiscalDocument ~ Receipt ~ Order ~ Operator");
  // The two optional steps pass through absent elements silently; the first kRequired throws, and
  // its path still names the absent Deletion.
  EXPECT_EQ(ErrorOf([&] { d.Root().Receipt(kOptional).Deletion(kOptional).LinkReceipt(kRequired); }),
            "FiscalDocument ~ Receipt ~ Deletion ~ LinkReceipt tag is absent");
  // Lists and lookups below an absent element act as empty ones, so callers need no check before
  // counting or searching.
  EXPECT_EQ(d.Root().Receipt(kOptional).Items().Count(), 0);
  EXPECT_EQ(d.Root().Header(kOptional).CustomProperties(kOptional).FindCustomProp("x"), "");
}

TEST(XmlTag, ListMembersHaveTheListOwnerAsParent) {
  TDoc d(
      "<FiscalDocument><Receipt><Items>"
      "<Item><Taxes><Tax TaxRateIndex='1'/></Taxes><MarkingData/></Item>"
      "</Items></Receipt></FiscalDocument>");
  // The wrappers Items and Taxes leave no step in the path: a tax goes straight from Item to Tax.
  EXPECT_EQ(d.Item().GetPath(), "FiscalDocument ~ Receipt ~ Item");
  EXPECT_EQ(d.Item().Taxes()[0].GetPath(), "FiscalDocument ~ Receipt ~ Item ~ Tax");
  EXPECT_EQ(ErrorOf([&] { d.Item().MarkingData()->Value(kRequired); }),
            "FiscalDocument ~ Receipt ~ Item ~ MarkingData - Value attribute is absent");
  // Compares addresses, so it also needs Receipt() to return the same object at each call.
  EXPECT_EQ(d.Item().Parent(), &d.Root().Receipt(kRequired));
}

TEST(XmlTag, OnlyFirstWrapperAndOnlyNamedElementsCount) {
  TDoc d(
      "<FiscalDocument><Receipt><Items>"
      "<!-- a comment --><Item Code='1'/>text<Other Code='x'/><item Code='lower'/><Item Code='2'/>"
      "</Items><Items><Item Code='3'/></Items></Receipt></FiscalDocument>");
  const TarItem_Tag& items = d.Root().Receipt(kRequired).Items();
  // Comment, loose text, Other and lower-case item are skipped, and the second Items is not read,
  // which leaves codes 1 and 2. ASSERT, since both indexes are read next.
  ASSERT_EQ(items.Count(), 2);
  EXPECT_EQ(items[0].Code(kRequired).AsString(), "1");
  EXPECT_EQ(items[1].Code(kRequired).AsString(), "2");
}

TEST(XmlTag, AsIntegerTable) {
  struct C {
    const char* Text;
    bool Ok;
    // Compared only when Ok is true; the 0 in failing rows is a filler.
    int64_t Want;
  };
  // The limits are tested on both sides: INT64_MAX passes and one more is refused.
  // 18446744073709551616 is 2^64, which would wrap to 0 in unchecked 64-bit arithmetic. The row
  // ending in 42 has more digits than INT64_MAX, so the value and not the length must decide.
  const C cases[] = {
      {"0", true, 0},
      {"-5", true, -5},
      {"+7", true, 7},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"1.5", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"0x10", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"+-1", false, 0},
      {"12a", false, 0},
      {"", false, 0},
      {"++1", false, 0},
      {"--1", false, 0},
      {"-0", true, 0},
      {"999999999999999999", true, 999999999999999999},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"000000000000000000000000042", true, 42},
  };
  for (const C& c : cases) {
    // A value given as text is read to its size; one in a document to its
    // terminating zero: both readers must agree.
    const T_Attr a("P", "N", c.Text, false);
    // The text goes between single quotes unescaped, so a new row must not hold a single quote,
    // `<` or `&`.
    TDoc d(std::string("<FiscalDocument><Receipt><Items><Item Quantity='") + c.Text +
           "'/></Items></Receipt></FiscalDocument>");
    ASSERT_EQ(d.Error, "") << c.Text;
    const T_Attr q = d.Item().Quantity(kRequired);
    if (c.Ok) {
      EXPECT_EQ(a.AsInteger(), c.Want) << c.Text;
      EXPECT_EQ(q.AsInteger(), c.Want) << c.Text;
    } else {
      EXPECT_EQ(ErrorOf([&] { a.AsInteger(); }), std::string("P - N value \"") + c.Text + "\" is not integer");
      EXPECT_EQ(ErrorOf([&] { q.AsInteger(); }),
                std::string("FiscalDocument ~ Receipt ~ Item - Quantity value \"") + c.Text + "\" is not integer");
    }
  }
  // A zero byte inside a text given with its size is not a digit (the
  // message itself ends at the zero).
  EXPECT_NE(ErrorOf([] { T_Attr("P", "N", std::string("12\0", 3), false).AsInteger(); }), "no error");
}

TEST(XmlTag, DateTimeReaderMessages) {
  const T_Attr good("P", "T", "2024-03-15T10:20:30.250", false);
  EXPECT_EQ(good.AsDateTime().MSec, 250);
  EXPECT_EQ(ErrorOf([] { T_Attr("P", "T", "", true).AsDateTime(); }), "P - T value \"\" is not DateTime: empty");
  EXPECT_EQ(ErrorOf([] { T_Attr("P", "T", "2024-13-01", false).AsDateTime(); }),
            "P - T value \"2024-13-01\" is not DateTime: Invalid argument to date encode");
  // Text that is no date at all does not throw, unlike an empty text or month 13. It comes back
  // with HasDate false, so a caller has to look at that flag.
  EXPECT_FALSE(T_Attr("P", "T", "abc", false).AsDateTime().HasDate);
}

TEST(XmlTag, EnumerationReaders) {
  auto attr = [](const char* v) { return T_Attr("P", "A", v, false); };
  auto wrong = [](const char* v, const char* e) {
    return std::string("P - A value \"") + v + "\" is wrong " + e + " value";
  };
  // Row i of the table must hold the text of enumeration value i, so reordering either one alone
  // breaks this loop.
  for (int i = 0; i < kDocTypeCount; ++i) EXPECT_EQ(attr(kDocTypeTable[i].Text).AsDocType(), i);
  // An unknown document type gives dtNothing and no exception. The match is exact: another case or
  // a trailing space is already unknown.
  EXPECT_EQ(attr("receipt").AsDocType(), dtNothing);
  EXPECT_EQ(attr("Receipt ").AsDocType(), dtNothing);
  EXPECT_EQ(attr("CorrectionReceipt2").AsDocType(), dtCorrectionReceipt2);
  EXPECT_EQ(std::string(kDocTypeTable[dtCheckMarking].Description), "Проверка обязательной маркировки");
  for (int i = 0; i < kReportTypeCount; ++i) EXPECT_EQ(attr(kReportTypeTable[i].Text).AsReportType(), i);
  EXPECT_EQ(attr("x").AsReportType(), rtNothing);
  EXPECT_EQ(attr("OpenShiftReport").AsReportType(), rtOpenShiftReport);

  EXPECT_EQ(attr("Base64").AsRawEncoding(), reBase64);
  // This reader and those below throw on unknown text, where the document and report types fall
  // back to a "nothing" value.
  EXPECT_EQ(ErrorOf([&] { attr("base64").AsRawEncoding(); }), wrong("base64", "RawEncoding"));
  EXPECT_EQ(attr("Top&Bottom").AsBarCodeTextPos(), btpTopBottom);
  EXPECT_EQ(ErrorOf([&] { attr("top").AsBarCodeTextPos(); }), wrong("top", "BarCodeTextPos"));
  EXPECT_EQ(attr("QRCode").AsBarCodeType(), bctQRCode);
  EXPECT_EQ(ErrorOf([&] { attr("EAN13").AsBarCodeType(); }), wrong("EAN13", "BarCodeType"));
  EXPECT_EQ(attr("After").AsUnfPosition(), upAfter);
  EXPECT_EQ(ErrorOf([&] { attr("").AsUnfPosition(); }), wrong("", "UnfPosition"));
  // Tax types are written as digits. "6" is refused as unknown, and " 1" because spaces are not
  // trimmed.
  EXPECT_EQ(attr("5").AsTaxType(), ttPatent);
  EXPECT_EQ(ErrorOf([&] { attr("6").AsTaxType(); }), wrong("6", "TaxType"));
  EXPECT_EQ(ErrorOf([&] { attr(" 1").AsTaxType(); }), wrong(" 1", "TaxType"));
  EXPECT_EQ(TaxTypeName(ttSimplifiedIncomeMinusExpense), "Упрощенная Доход минус Расход");
  // A bit's number and not a mask: 5 here, where the mask would be 32.
  EXPECT_EQ(TaxTypeBit(ttPatent), 5);
  EXPECT_EQ(DocTypeText(99), "");
}

TEST(XmlTag, Base64AndWideReaders) {
  // The line feed at the end is skipped; the eight characters before it decode as MDEw to "010"
  // and NDYw to "460".
  EXPECT_EQ(T_Attr("P", "V", "MDEwNDYw\n", false).AsBase64(), "010460");
  EXPECT_EQ(ErrorOf([] { T_Attr("P", "V", "MDE*", false).AsBase64(); }), "P - V value \"MDE*\" is wrong Base64 value");
  // Counts characters, not bytes: six Cyrillic letters, a space, "5" and "%" make 9, while the
  // UTF-8 text has 15 bytes.
  EXPECT_EQ(T_Attr("P", "N", "Скидка 5%", false).AsWideString().size(), 9u);
}

TEST(XmlTag, ErrorsAreStandardExceptions) {
  TDoc d(kItemDoc);
  // Catches by the standard base class to prove that a host's general handler gets the text.
  // FAIL() is reached only if nothing was thrown.
  try {
    d.Root().Header(kRequired);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "FiscalDocument ~ Header tag is absent");
  }
}

}  // namespace

namespace {

// A receipt of `n` items, item i with Quantity i, one tax and `i % 3`
// discount lines, a processing instruction between the items.
std::string ManyItems(int n) {
  // Item 5, for example, gets Name N5, Quantity 5, TaxRateIndex 5 and, as 5 % 3 is 2, the discount
  // values -1 and -2. Every third item, from item 0 on, has an empty DiscInfos.
  std::string s = "<FiscalDocument DocType='Receipt'><Receipt><Items>";
  for (int i = 0; i < n; ++i) {
    s += "<Item Name='N" + std::to_string(i) + "' Quantity='" + std::to_string(i) + "'><Taxes><Tax TaxRateIndex='" +
         std::to_string(i % 6) + "'/></Taxes><DiscInfos>";
    for (int k = 0; k < i % 3; ++k) s += "<DiscInfo Value='-" + std::to_string(k + 1) + "'/>";
    // The instruction's target is also "Item", so a list that went by name without looking at the
    // node's kind would count it.
    s += "</DiscInfos></Item><?Item not an element?>";
  }
  return s + "</Items></Receipt></FiscalDocument>";
}

}  // namespace

TEST(XmlTag, LongListsKeepDocumentOrderAndTheirObjects) {
  // More items than the list gathers on the stack, more bytes than the
  // first blocks of the document's storage.
  for (int n : {0, 1, 31, 32, 33, 700}) {
    TDoc d(ManyItems(n));
    ASSERT_EQ(d.Error, "") << n;
    const TarItem_Tag& items = d.Root().Receipt(kRequired).Items();
    ASSERT_EQ(items.Count(), n);
    int i = 0;
    const TItem_Tag* last = nullptr;
    for (const TItem_Tag& item : items) {
      last = &item;
      // Quantity equals the position, so a lost, doubled or misplaced item shows at the first
      // index where they differ.
      EXPECT_EQ(item.Quantity(kRequired).AsInteger(), i) << n;
      EXPECT_EQ(item.Name(kRequired).AsString(), "N" + std::to_string(i));
      ASSERT_EQ(item.Taxes().size(), 1u);
      EXPECT_EQ(item.Taxes()[0].TaxRateIndex(kRequired).AsInteger(), i % 6);
      EXPECT_EQ(item.DiscInfos().Count(), i % 3);
      // Discounts is a list of its own and stays empty, though DiscInfos has entries.
      EXPECT_EQ(item.Discounts().Count(), 0);
      // Checks the address, so items must not move once their children point to them.
      EXPECT_EQ(item.Taxes()[0].Parent(), &item) << "a tax's parent is its item";
      ++i;
    }
    EXPECT_EQ(i, n);
    // Built once: asking again gives the same objects.
    if (n > 0) {
      // Skipped for an empty list, where n - 1 would turn into a huge unsigned index.
      EXPECT_EQ(&items[static_cast<size_t>(n - 1)], last);
    }
    // Index n is one past the end; for n = 0 this is items[0] of an empty list.
    EXPECT_THROW(items[static_cast<size_t>(n)], std::out_of_range);
  }
}

TEST(XmlTag, AttributesReadBeforeLaterDefaultsKeepTheirValues) {
  TDoc d(ManyItems(3));
  const TItem_Tag& item = d.Item(2);
  // The vector may reallocate as it grows, so the attributes also have to survive being moved or
  // copied.
  std::vector<T_Attr> kept;
  kept.push_back(item.Name(kRequired));
  kept.push_back(item.ItemKind(kOptional, "1"));
  kept.push_back(item.PaymentKind(kOptional, "4"));
  T_Attr copy = kept[1];
  kept.push_back(item.Department(kOptional, "a default long enough to need the heap"));
  // Replaces the short text "1" with the long one, so assignment has to work between values of
  // different lengths.
  copy = kept[3];
  EXPECT_EQ(kept[0].AsString(), "N2");
  EXPECT_EQ(kept[1].AsInteger(), 1);
  EXPECT_EQ(kept[2].AsInteger(), 4);
  EXPECT_EQ(copy.AsString(), "a default long enough to need the heap");
  EXPECT_EQ(item.DefaultAttr()->Name(), "Department");
  // Puts an attribute read from the document over a default: the value goes from 4 to 2.
  kept[2] = item.Quantity(kRequired);
  EXPECT_EQ(kept[2].AsInteger(), 2);
  // A copy carries its path and name along, so its error reads like that of the original.
  EXPECT_EQ(ErrorOf([&] { copy.AsInteger(); }),
            "FiscalDocument ~ Receipt ~ Item - Department value \"a default long enough to need the heap\" is not "
            "integer");
}

// The link's framing bytes are found wherever they sit; the other control
// bytes a host text may carry are data.
TEST(HostXmlLoad, LinkReservedBytesAreFoundAnywhere) {
  const struct {
    // A std::string and not a plain pointer, so the last row can carry a zero byte and the search
    // must go on past it.
    std::string Text;
    // An offset in bytes, not letters: the five Cyrillic letters of "Товар" take two bytes each,
    // so the byte after them is at 10. npos means none was found.
    size_t At;
  } cases[] = {
      {"", std::string_view::npos},
      {"Молоко 3,2%\t1 л\r\n\x1D"
       "01",
       std::string_view::npos},
      {"\x02"
       "abc",
       0},
      {"ab\x03"
       "c",
       2},
      {"abc\x05", 3},
      {"Товар\x06", 10},
      {"Имя\x1Cполе", 6},
      {std::string("a\0\x1C", 3), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(FindLinkReservedByte(c.Text), c.At) << c.Text;
}

// A text is named for the warning exactly when code page 866 has no place
// for one of its characters: plain Russian and ASCII never, the other
// letters 866 has (Ukrainian, Belarusian, signs) never, anything else yes.
TEST(HostXmlLoad, TextsCodePage866CannotCarryAreNamed) {
  const struct {
    std::string Value;
    bool Named;
  } cases[] = {
      {"Coffee 0,5 l", false},
      {"Ёлки-палки, ёж и щи: АЯаяЖж", false},
      {"Їжак, ўзор, Євген № 5, 20°", false},
      {"Кофе ☕", true},
      {"Карта €", true},
      {"Café", true},
      {"ЖЖЖЖЖЖЖЖЖЖЖЖ é", true},
  };
  for (const auto& c : cases) {
    xml::TXmlDoc doc;
    std::string error, unprintable;
    // The value is inserted unescaped, so a row must not hold a double quote, `<` or `&`.
    const std::string text = "<FiscalDocument><Receipt><Item Name=\"" + c.Value + "\"/></Receipt></FiscalDocument>";
    // The result is Ok for every row: characters that cannot be printed are reported through the
    // last argument and do not refuse the document.
    ASSERT_EQ(LoadHostXml(text.c_str(), "FiscalDocument", doc, error, &unprintable), TXmlLoadStep::Ok) << error;
    if (c.Named)
      EXPECT_NE(unprintable.find("FiscalDocument ~ Receipt ~ Item - Name"), std::string::npos) << c.Value;
    else
      EXPECT_EQ(unprintable, "") << c.Value;
  }
}

// An element with more attributes than are read at once is checked whole.
TEST(HostXmlLoad, EveryAttributeOfAWideElementIsChecked) {
  std::string attrs;
  // The names A0 to A39 differ because XML forbids repeating an attribute in one element. They put
  // the bad byte in the 41st attribute.
  for (int i = 0; i < 40; ++i) attrs += " A" + std::to_string(i) + "=\"v\"";
  const std::string text = "<FiscalDocument><Item" + attrs + " Z=\"x\x1Cy\"/></FiscalDocument>";
  xml::TXmlDoc doc;
  std::string error;
  // A reserved byte refuses the document, and the message gives the path, the attribute and the
  // byte.
  EXPECT_EQ(LoadHostXml(text.c_str(), "FiscalDocument", doc, error), TXmlLoadStep::ReservedByte);
  EXPECT_NE(error.find("FiscalDocument ~ Item - Z value holds the byte 0x1C"), std::string::npos) << error;
}
