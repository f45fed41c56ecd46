/*
 * Turns a JSON document into the XML the driver reads, and builds a JSON schema for such
 * documents, both from one set of static tables. RootOf picks the table for the kind of document;
 * TMapper then walks table and JSON together, checks each value and fills a tree of TNode, which
 * is written out as text only when the whole document was mapped. The first problem stops the
 * mapping and is returned with the path of the offending value. The tables refer to each other by
 * address, so they have to live as long as the program does.
 */
#include "hostkit/hkJsonDocument.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "hostkit/hkRecords.h"

namespace hostkit {

using nlohmann::json;

namespace {

// ---------------------------------------------------------------- the tables

enum class TType { Text, Integer, Boolean, Money, Quantity, Choice, Date, Object, List };

struct TChoice {
  const char* Name;  // the JSON name
  const char* Xml;   // what the driver reads
};
using TChoices = std::vector<TChoice>;

// Declared ahead because a field points to its child element while an element holds its fields by
// value.
struct TElement;

// One field of a JSON object. Target says where its value goes, relative to
// the object's XML element: "A/B@Attr" an attribute of the child B of the
// child A (each made when missing), "A#1054" a TLV element with that tag
// appended to A, "A$Name" a custom property with that name appended to A;
// an object's or a list's Target is the element its fields or items go into.
struct TField {
  // The constructor takes what all types of field share; the helpers below fill in the members
  // that belong to a single type.
  TField(const char* name, TType type, bool required, const char* target, const char* def = nullptr)
      : Name(name), Type(type), Required(required), Target(target), Default(def) {}
  const char* Name;
  TType Type;
  bool Required;
  const char* Target;
  const char* Default;                // XML text written when the field is absent
  const TChoices* Choices = nullptr;  // Choice
  const TElement* Child = nullptr;    // Object, List
  int64_t Min = 0, Max = 0;           // Integer
  bool Negate = false;                // Money written with the opposite sign
};

// A JSON object: its fields, the element a list item of it appends (Xml)
// and attributes it always writes. A set of variants picks one by the value
// of the field "type" (When) or, without When, by the first field present.
using TFixed = std::vector<std::pair<const char*, const char*>>;
// When Variants is not empty, the element's own Fields and Fixed are not used: the mapper and the
// schema both go on with the variants instead. The strings are kept as bare pointers, so they have
// to be literals or otherwise outlive the table.
struct TElement {
  TElement(const char* noun, const char* xml, std::vector<TField> fields, TFixed fixed = {},
           std::vector<const TElement*> variants = {})
      : Noun(noun), Xml(xml), Fields(std::move(fields)), Fixed(std::move(fixed)), Variants(std::move(variants)) {}
  const char* Noun;  // "an item": for messages
  const char* Xml;
  std::vector<TField> Fields;
  std::vector<std::pair<const char*, const char*>> Fixed;
  std::vector<const TElement*> Variants;
  const char* When = nullptr;
};

// A null default and an empty one differ: an absent field with null writes nothing, while "" still
// writes the attribute with an empty value, as an item's Code does.
TField Text(const char* name, bool required, const char* target, const char* def = nullptr) {
  return {name, TType::Text, required, target, def};
}
// Both bounds are inclusive, and the schema publishes the same two numbers.
TField Int(const char* name, bool required, const char* target, int64_t min, int64_t max, const char* def = nullptr) {
  TField f{name, TType::Integer, required, target, def};
  f.Min = min;
  f.Max = max;
  return f;
}
// Never required. The value becomes "1" or "0", so a default has to be given in that form too.
TField Bool(const char* name, const char* target, const char* def = nullptr) {
  return {name, TType::Boolean, false, target, def};
}
// The JSON amount is a decimal text and the XML one a whole number of hundredths: "12.50" becomes
// 1250, or -1250 with negate.
TField Money(const char* name, bool required, const char* target, bool negate = false) {
  TField f{name, TType::Money, required, target};
  f.Negate = negate;
  return f;
}
// Written in thousandths: "1.5" becomes 1500.
TField Quantity(const char* name, bool required, const char* target) {
  return {name, TType::Quantity, required, target};
}
// Keeps the address of the choices, so pass one of the named tables and not a temporary. The
// default is the XML value, not the JSON name.
TField Choice(const char* name, bool required, const char* target, const TChoices& choices, const char* def = nullptr) {
  TField f{name, TType::Choice, required, target, def};
  f.Choices = &choices;
  return f;
}
TField Date(const char* name, bool required, const char* target) { return {name, TType::Date, required, target}; }
// The child's own Xml name is not used here; the target alone says which element receives the
// fields. An empty target lets the child write straight into the parent's element.
TField Object(const char* name, bool required, const char* target, const TElement& child) {
  TField f{name, TType::Object, required, target};
  f.Child = &child;
  return f;
}
// The target names the container, and each item adds a new element to it, named by the item's Xml.
// A required list must also hold at least one item.
TField List(const char* name, bool required, const char* target, const TElement& child) {
  TField f{name, TType::List, required, target};
  f.Child = &child;
  return f;
}

// The driver's tax rate indexes 0..11.
const TChoices kVat = {{"vat20", "0"},     {"vat10", "1"},     {"vat0", "2"},   {"none", "3"},
                       {"vat20_120", "4"}, {"vat10_110", "5"}, {"vat5", "6"},   {"vat7", "7"},
                       {"vat5_105", "8"},  {"vat7_107", "9"},  {"vat22", "10"}, {"vat22_122", "11"}};
// The register's payment types: 0 is cash (the register gives change from
// it), the others as the register's payment table names them.
const TChoices kPayment = {{"cash", "0"},          {"card", "1"},    {"prepaid", "2"}, {"credit", "3"},
                           {"consideration", "4"}, {"type5", "5"},   {"type6", "6"},   {"type7", "7"},
                           {"type8", "8"},         {"type9", "9"},   {"type10", "10"}, {"type11", "11"},
                           {"type12", "12"},       {"type13", "13"}, {"type14", "14"}, {"type15", "15"}};
// Taxation systems as the receipt's TaxType.
const TChoices kTaxation = {{"osn", "0"},  {"usn_income", "1"}, {"usn_income_outcome", "2"},
                            {"envd", "3"}, {"esn", "4"},        {"patent", "5"}};
// The same systems as the one bit of FFD tag 1055.
const TChoices kTaxationBit = {{"osn", "1"},  {"usn_income", "2"}, {"usn_income_outcome", "4"},
                               {"envd", "8"}, {"esn", "16"},       {"patent", "32"}};
// FFD tag 1054.
const TChoices kSign = {{"income", "1"}, {"income_return", "2"}, {"outcome", "3"}, {"outcome_return", "4"}};
const TChoices kPosition = {{"before", "Before"}, {"after", "After"}};
const TChoices kBarcodeType = {{"ean13", "EAN-13"}, {"code128", "Code-128"}, {"code39", "Code-39"}};
// The ampersand stands unescaped here because TNode::Write escapes attribute values when it writes
// them.
const TChoices kTextPosition = {{"none", "No"}, {"top", "Top"}, {"bottom", "Bottom"}, {"both", "Top&Bottom"}};
const TChoices kAlign = {{"left", "Left"}, {"center", "Center"}, {"right", "Right"}};

// Printing instructions: inside receipts and as a document of their own.
const TElement kTextLine = {"a text line",
                            "TextLine",
                            {Text("text", true, "@Text"), Int("font", false, "@FontNum", 0, 9), Bool("bold", "@Bold"),
                             Bool("big_width", "@BigWidth"), Bool("big_height", "@BigHeight"),
                             Bool("inverted", "@Inverted")}};
const TElement kBarcodeLine = {"a barcode",
                               "BarCode",
                               {Text("barcode", true, "@Value"), Choice("type", false, "@Type", kBarcodeType),
                                Choice("text_position", false, "@TextPosition", kTextPosition),
                                Int("width", false, "@Width", 1, 8), Int("height", false, "@Height", 1, 255)}};
// Makes the same BarCode element as a plain barcode. The field "qr" tells the two apart in the
// JSON and the fixed Type does so in the XML.
const TElement kQrLine = {"a QR code",
                          "BarCode",
                          {Text("qr", true, "@Value"), Int("height", false, "@Height", 1, 255),
                           Choice("align", false, "@Align", kAlign)},
                          {{"@Type", "QRCode"}}};
const TElement kFeedLine = {"a feed", "Pass", {Int("feed", true, "@Lines", 1, 255)}};
// The empty target means that no attribute is written: the Beep element itself is the instruction.
const TElement kBeepLine = {"a beep", "Beep", {Bool("beep", "")}};
const TElement kDrawerLine = {"a drawer opening", "Drawer", {Int("drawer", true, "@Number", 0, 255)}};
const TElement kLogoLine = {"a logo", "Logo", {Int("logo", true, "@Number", 0, 255)}};
const TElement kPauseLine = {"a pause", "Wait", {Int("pause", true, "@MSecs", 0, 60000)}};
// These variants have no When, so the first field of each one is its key and has to be required
// and unlike the other keys. With {"text": "A", "feed": 2} the text line is picked, being earlier
// in the list, and "feed" is then refused as a field it does not have.
const TElement kLine = {"a line (text, barcode, qr, feed, beep, drawer, logo or pause)",
                        "",
                        {},
                        {},
                        {&kTextLine, &kBarcodeLine, &kQrLine, &kFeedLine, &kBeepLine, &kDrawerLine, &kLogoLine,
                         &kPauseLine}};

// An item's requisites as raw TLV elements; a structure (the agent's
// supplier, 1224) holds plain ones.
const TElement kRequisiteText = {"a text requisite",
                                 "TLVSTR",
                                 {Text("text", true, "@Value"), Int("tag", true, "@Id", 1, 65535)}};
// The ranges of the three plain requisites follow their widths: 255 is the largest value of one
// byte, 4294967295 the largest of 32 bits, and a tag has to fit 16 bits.
const TElement kRequisiteByte = {"a byte requisite",
                                 "TLVU08",
                                 {Int("byte", true, "@Value", 0, 255), Int("tag", true, "@Id", 1, 65535)}};
const TElement kRequisiteNumber = {"a number requisite",
                                   "TLVU32",
                                   {Int("number", true, "@Value", 0, 4294967295), Int("tag", true, "@Id", 1, 65535)}};
const TElement kRequisitePlain = {"a requisite (text, byte or number, with its tag)",
                                  "",
                                  {},
                                  {},
                                  {&kRequisiteText, &kRequisiteByte, &kRequisiteNumber}};
// Its fields are plain requisites, a set without the structure itself, so structures cannot be
// nested and the schema's recursion ends here.
const TElement kRequisiteStruct = {"a structure of requisites",
                                   "STLV",
                                   {List("fields", true, "", kRequisitePlain), Int("tag", true, "@Id", 1, 65535)}};
const TElement kRequisite = {"a requisite (text, byte, number or fields, with its tag)",
                             "",
                             {},
                             {},
                             {&kRequisiteText, &kRequisiteByte, &kRequisiteNumber, &kRequisiteStruct}};

const TElement kOperator = {"the operator", "", {Text("name", true, "@Name"), Text("inn", false, "@TaxPayerIdNum")}};
// Used with an empty target, so these paths start at the document's root: the contact data joins
// the Header element and the rest goes to Invoice. Both properties share one CustomProperties
// element, each with a CustomProp of its own.
const TElement kCustomer = {"the customer",
                            "",
                            {Text("contact", false, "Header/CustomProperties${44727918-5294-40F8-9FF8-65270A8E2C9C}"),
                             Bool("electronic", "Header/CustomProperties${2A8EF470-821B-43B6-B16E-2517DDD1F768}"),
                             Text("inn", false, "Invoice@INN"), Text("name", false, "Invoice@Name"),
                             Text("address", false, "Invoice@Address")}};
const TElement kMarking = {"a marking code",
                           "",
                           {Text("code", true, "@Value"), Int("status", false, "@EstimatedStatus", 0, 255),
                            Bool("offline", "@NoOnline")}};
// The discount is given as a positive amount and written with a minus: "5.00" becomes
// Value="-500".
const TElement kItemDiscount = {"an item discount",
                                "DiscInfo",
                                {Text("name", true, "@Name"), Money("amount", true, "@Value", true)}};
// What every item has: its name, code, quantity, price, VAT and department.
std::vector<TField> ItemFields(std::vector<TField> more) {
  // The defaults put Code="" and Department="1" on an item that does not name them.
  std::vector<TField> f = {Text("name", true, "@Name"),
                           Text("code", false, "@Code", ""),
                           Quantity("quantity", true, "@Quantity"),
                           Money("price", true, "@PriceToPay"),
                           Choice("vat", true, "Taxes/Tax@TaxRateIndex", kVat),
                           Int("department", false, "@Department", 1, 16, "1"),
                           Int("unit", false, "@QuantityUnitType", 0, 255)};
  // The additions come last, so the shared fields keep their place in the XML whatever the caller
  // adds.
  f.insert(f.end(), more.begin(), more.end());
  return f;
}
// "text" and "text_position" meet in one Unfiscal element: the list makes it, and the position
// finds it again by name and sets its attribute.
const TElement kItem = {
    "an item", "Item",
    ItemFields({Int("item_kind", false, "@ItemKind", 1, 33), Int("payment_method", false, "@PaymentKind", 1, 7),
                Int("parts_per_package", false, "@PartsPerPackage", 0, 1000000),
                Text("barcode", false, "Barcodes/Barcode@Value"), Object("marking", false, "MarkingData", kMarking),
                List("requisites", false, "RawTLVAttributes", kRequisite),
                List("discounts", false, "DiscInfos", kItemDiscount), List("text", false, "Unfiscal", kLine),
                Choice("text_position", false, "Unfiscal@Position", kPosition)})};
// Unlike a discount of one item, this one belongs to the whole receipt and can be marked as
// rounding.
const TElement kDiscount = {"a discount",
                            "Discount",
                            {Text("name", true, "@Name"), Money("amount", true, "@Value", true),
                             Bool("rounding", "@IsRounding")}};
const TElement kPaymentElement = {"a payment",
                                  "Payment",
                                  {Choice("kind", true, "@TypeIndex", kPayment), Money("amount", true, "@Value"),
                                   Text("name", false, "@Name", ""), Text("card_number", false, "@CardNum"),
                                   Text("auth_code", false, "@AuthCode"), Text("rrn", false, "@RRN")}};
const TElement kLink = {"the receipt returned",
                        "",
                        {Text("number", false, "@Number"), Text("fiscal_number", false, "@FiscalDocNum"),
                         Text("guid", false, "@Guid")}};
// The basis of a correction (FFD tags 1054, 1173 and the structure 1174).
// A correction in one command sends its reason (1177) to the register,
// which the driver then requires; one with items does without.
TElement CorrectionBasis(bool withReason) {
  // Reason, date and number share a single STLV element, since walking to a child finds the one
  // made before; the fixed attribute then gives it its Tag. A date of "2024-03-05" becomes a TLV
  // in it with Tag 1178 and Value "2024-03-05T00:00:00". Sign and by_order stay outside, next to
  // the STLV, and by_order is written as 0 when absent.
  return {"the correction",
          "",
          {Choice("sign", true, "#1054", kSign), Bool("by_order", "#1173", "0"),
           Text("reason", withReason, "STLV#1177"), Date("date", true, "STLV#1178"), Text("number", true, "STLV#1179")},
          {{"STLV@Tag", "1174"}}};
}
// Two objects rather than one with a switch, because fields refer to their child element by
// address and the schema has to show the reason as optional or required.
const TElement kCorrection = CorrectionBasis(false);
const TElement kCorrectionWithReason = CorrectionBasis(true);
// A correction in one command: its sums by payment and by VAT rate.
const TElement kCorrectionSums = {"the sums",
                                  "",
                                  {Money("cash", false, "#1031"), Money("electronic", false, "#1081"),
                                   Money("prepaid", false, "#1215"), Money("credit", false, "#1216"),
                                   Money("consideration", false, "#1217"), Money("vat20", false, "#1102"),
                                   Money("vat10", false, "#1103"), Money("vat0", false, "#1104"),
                                   Money("none", false, "#1105"), Money("vat20_120", false, "#1106"),
                                   Money("vat10_110", false, "#1107")}};

// The one place that makes the operator required. Each fiscal document lists this field first, so
// Header is also the first child of its XML.
TField OperatorField() { return Object("operator", true, "Header/Operator", kOperator); }
// Goes into the same Header element as the operator, after it.
TField HeaderField() { return List("header", false, "Header/Unfiscal", kLine); }
TField FooterField() { return List("footer", false, "Footer/Unfiscal", kLine); }
// The order of the fields decides the order of the XML children, because an element is made when a
// target first names it: Header, then Invoice if the customer has data for it, then Receipt,
// Footer and LinkReceipt. Moving a field here can therefore reorder the document the driver
// receives.
std::vector<TField> ReceiptFields(bool withLink) {
  std::vector<TField> f = {OperatorField(),
                           Object("customer", false, "", kCustomer),
                           Choice("taxation", false, "Receipt@TaxType", kTaxation),
                           Text("number", false, "Receipt@DocNumber"),
                           Text("guid", false, "Receipt@Guid"),
                           HeaderField(),
                           List("items", true, "Receipt/Items", kItem),
                           List("discounts", false, "Receipt/Discounts", kDiscount),
                           List("payments", true, "Receipt/Payments", kPaymentElement),
                           FooterField()};
  // Only a return names the receipt it refers to; elsewhere "link" is refused as an unknown field.
  if (withLink) f.push_back(Object("link", false, "LinkReceipt", kLink));
  return f;
}

// Makes one variant of the fiscal document. Its Xml stays empty because the root element is named
// by the set, FiscalDocument, and not by the variant chosen from it.
TElement Kind(const char* when, const char* noun, std::vector<TField> fields, TFixed fixed) {
  TElement e{noun, "", std::move(fields), std::move(fixed)};
  e.When = when;
  return e;
}

const TElement kSale = Kind("sale", "a sale", ReceiptFields(false), {{"@DocType", "Receipt"}});
const TElement kReturn = Kind("return", "a return", ReceiptFields(true), {{"@DocType", "Return"}});
// Has no items: only the totals by payment and VAT rate are given. All three objects and the
// taxation end up in one FFD element; "usn_income_outcome", for example, adds a TLV with Tag 1055
// and Value 4.
const TElement kCorrection1 = Kind("correction", "a correction receipt",
                                   {OperatorField(), Choice("taxation", true, "FFD#1055", kTaxationBit),
                                    Object("correction", true, "FFD", kCorrectionWithReason),
                                    Object("sums", false, "FFD", kCorrectionSums)},
                                   {{"@DocType", "CorrectionReceipt"}});
// A full receipt with the basis of the correction added behind it. A lambda is needed because the
// list is extended before the constant is made.
const TElement kCorrection2 = [] {
  std::vector<TField> f = ReceiptFields(false);
  f.push_back(Object("correction", true, "FFD", kCorrection));
  return Kind("correction2", "a correction receipt", std::move(f), {{"@DocType", "CorrectionReceipt2"}});
}();
// Deposit and withdrawal are one document type for the driver and differ by the sign alone:
// "100.00" is written as 10000 here and as -10000 for a withdrawal. The payment type is fixed to
// 0, cash.
const TElement kCashIn = Kind("cash_in", "a cash deposit",
                              {OperatorField(), Money("amount", true, "Payment@Value"),
                               Text("name", false, "Payment@Name", "")},
                              {{"@DocType", "CashInOut"}, {"Payment@TypeIndex", "0"}});
const TElement kCashOut = Kind("cash_out", "a cash withdrawal",
                               {OperatorField(), Money("amount", true, "Payment@Value", true),
                                Text("name", false, "Payment@Name", "")},
                               {{"@DocType", "CashInOut"}, {"Payment@TypeIndex", "0"}});
// The reports take nothing but the operator; the fixed ReportType tells them apart.
const TElement kReportX = Kind("x_report", "an X report", {OperatorField()},
                               {{"@DocType", "Report"}, {"Report@ReportType", "X"}});
const TElement kReportZ = Kind("z_report", "a Z report", {OperatorField()},
                               {{"@DocType", "Report"}, {"Report@ReportType", "Z"}});
const TElement kOpenShift = Kind("open_shift", "an open-shift report", {OperatorField()},
                                 {{"@DocType", "Report"}, {"Report@ReportType", "OpenShiftReport"}});
// Here the marking code is required, and the optional extras of a receipt's item, such as
// "item_kind" or "discounts", are not accepted.
const TElement kMarkingItem = {"an item", "Item", ItemFields({Object("marking", true, "MarkingData", kMarking)})};
// An object's target has to name the element itself, as only lists use the child's Xml; hence the
// Item at the end of the path.
const TElement kCheckMarking = Kind("check_marking", "a marking check",
                                    {OperatorField(), Object("item", true, "Receipt/Items/+Item", kMarkingItem)},
                                    {{"@DocType", "CheckMarking"}});

// Chosen by "type". Every variant needs a When, since the first one's is taken as the sign that
// the whole set works this way.
const TElement kFiscal = {"a fiscal document",
                          "FiscalDocument",
                          {},
                          {},
                          {&kSale, &kReturn, &kCorrection1, &kCorrection2, &kCashIn, &kCashOut, &kReportX, &kReportZ,
                           &kOpenShift, &kCheckMarking}};

// The empty target adds the lines directly to the root. {"lines": [{"feed": 2}]} gives
// <Unfiscal><Pass Lines="2"/></Unfiscal>.
const TElement kUnfiscal = {"a non-fiscal document", "Unfiscal", {List("lines", true, "", kLine)}};

const TElement kProgramTax = {"a tax rate",
                              "Tax",
                              {Choice("vat", true, "@TaxRateIndex", kVat), Text("name", true, "@RateName"),
                               Int("rate", true, "@RateValue", 0, 10000)}};
const TElement kDepartment = {"a department",
                              "Department",
                              {Int("number", true, "@Number", 1, 16), Text("name", true, "@Name")}};
// A single choice: the field can only be "pc" or absent, and when it is absent no ProgramDateTime
// element is made.
const TChoices kClock = {{"pc", "PC"}};
// Nothing is required and nothing has a default, so an empty object is accepted and gives a bare
// <ProgramFR/>. The default department name becomes an attribute of the element that holds the
// departments.
const TElement kProgram = {"a programming document",
                           "ProgramFR",
                           {Choice("clock", false, "ProgramDateTime@Source", kClock),
                            List("taxes", false, "ProgramTaxes", kProgramTax),
                            List("departments", false, "ProgramDepartments", kDepartment),
                            Text("default_department_name", false, "ProgramDepartments@DefaultDepartmentName")}};

// Without a default label a compiler can warn about a kind that is not handled; the return after
// the switch serves Fiscal.
const TElement& RootOf(TJsonKind kind) {
  switch (kind) {
    case TJsonKind::Unfiscal: return kUnfiscal;
    case TJsonKind::Program: return kProgram;
    case TJsonKind::Fiscal: break;
  }
  return kFiscal;
}

// ------------------------------------------------------------- the XML tree

struct TNode {
  // Children are held by pointer so that the references handed out by Add and Child stay valid
  // while more children are added. The mapper relies on this: it keeps references to a parent and
  // a list while it fills them.
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Attrs;
  std::string Text;
  std::vector<std::unique_ptr<TNode>> Kids;

  // Always appends, even when a child of that name exists, as repeated items and TLV elements
  // need.
  TNode& Add(const std::string& name) {
    Kids.push_back(std::make_unique<TNode>());
    Kids.back()->Name = name;
    return *Kids.back();
  }
  // Finds the first child of that name or makes it. This is what lets several fields with the same
  // path share one element.
  TNode& Child(const std::string& name) {
    for (auto& k : Kids)
      if (k->Name == name) return *k;
    return Add(name);
  }
  // A second value for the same name replaces the first, because XML allows an attribute only once
  // per element.
  void Set(const std::string& name, std::string value) {
    for (auto& a : Attrs)
      if (a.first == name) return void(a.second = std::move(value));
    Attrs.emplace_back(name, std::move(value));
  }
  // Values and text are escaped here, once, so the tree holds them raw. Names are written as they
  // are, since they come from the tables and not from the JSON.
  void Write(std::string& out) const {
    out += '<';
    out += Name;
    for (const auto& [name, value] : Attrs) out += ' ' + name + "=\"" + XmlEscape(value) + '"';
    // An element with attributes alone closes itself, as in <Pass Lines="2"/>.
    if (Kids.empty() && Text.empty()) return void(out += "/>");
    out += '>';
    out += XmlEscape(Text);
    for (const auto& k : Kids) k->Write(out);
    out += "</" + Name + '>';
  }
};

// The element a target's path names below `node` ("A/+B": B always new).
TNode& Walk(TNode& node, const std::string& path) {
  // Goes part by part, making what is missing. "Receipt/Items/+Item" finds or makes Receipt, does
  // the same for Items in it, then adds a new Item and returns that. An empty path returns the
  // starting node.
  TNode* at = &node;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty()) at = part[0] == '+' ? &at->Add(part.substr(1)) : &at->Child(part);
    // After the last part this lies beyond the end of the path and ends the loop.
    start = end + 1;
  }
  return *at;
}

// Puts an XML value where a field's target says.
void Put(TNode& node, const std::string& target, const std::string& value) {
  // The first of the three signs splits the target: "Invoice@INN" is the path "Invoice" and the
  // attribute "INN". Without a path, as in "@Name", the value goes to the node itself.
  const size_t op = target.find_first_of("@#$");
  TNode& at = Walk(node, target.substr(0, op));
  if (op == std::string::npos) return;
  const std::string what = target.substr(op + 1);
  if (target[op] == '@') {
    at.Set(what, value);
  } else if (target[op] == '#') {
    // Added rather than looked up, so that TLV elements under one parent stay separate.
    TNode& tlv = at.Add("TLV");
    tlv.Set("Tag", what);
    tlv.Set("Value", value);
  } else {
    // The property's name is data here: it becomes the text of a Name element, beside the value in
    // Data.
    TNode& prop = at.Add("CustomProp");
    prop.Add("Name").Text = what;
    prop.Add("Data").Text = value;
  }
}

// ---------------------------------------------------------------- the mapper

std::string Quoted(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string ChoiceList(const TChoices& choices) {
  std::string list;
  for (const auto& c : choices) list += std::string(list.empty() ? "" : ", ") + '"' + c.Name + '"';
  return list;
}

// Completes both kinds of message, "... is not a text" and "required, a text", so each phrase has
// to read well after either beginning.
std::string Expected(const TField& f) {
  switch (f.Type) {
    case TType::Text: return "a text";
    case TType::Integer: return "a whole number from " + std::to_string(f.Min) + " to " + std::to_string(f.Max);
    case TType::Boolean: return "true or false";
    case TType::Money: return "a decimal with at most two digits after the point";
    case TType::Quantity: return "a decimal with at most three digits after the point";
    case TType::Choice: return "one of " + ChoiceList(*f.Choices);
    case TType::Date: return "a date YYYY-MM-DD";
    case TType::Object: return "an object: " + std::string(f.Child->Noun);
    case TType::List: return "an array of " + std::string(f.Child->Noun);
  }
  return "";
}

// A decimal text with at most `decimals` digits after the point, in units
// of 10^-decimals; nothing when it is not one or is too large.
bool Decimal(const std::string& text, int decimals, int64_t& out) {
  constexpr size_t kMaxWhole = 13;  // far beyond any receipt, far below overflow
  const size_t point = text.find('.');
  // Without a point the position is npos, and substr then takes the whole text.
  const std::string whole = text.substr(0, point);
  const std::string frac = point == std::string::npos ? "" : text.substr(point + 1);
  // Refuses an empty text and one that starts with the point, such as ".5".
  if (whole.empty() || whole.size() > kMaxWhole) return false;
  // "12." is refused for its empty fraction and "1.234" for its length when two decimals are
  // allowed; nothing is rounded.
  if (point != std::string::npos && (frac.empty() || frac.size() > static_cast<size_t>(decimals))) return false;
  int64_t v = 0;
  for (char c : whole) {
    // A sign is refused here like any other character that is not a digit, so amounts in the JSON
    // cannot be negative.
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // Missing digits count as zeros. For "12.5" with two decimals, v is 12 after the whole part,
  // then 125, then 1250.
  for (int i = 0; i < decimals; ++i) {
    const char c = static_cast<size_t>(i) < frac.size() ? frac[static_cast<size_t>(i)] : '0';
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Holds the state of one mapping. The methods return false or null at the first problem and their
// callers pass that straight up, so Problem keeps the message of the innermost failure.
struct TMapper {
  std::string Problem;

  // Returns false so that a caller can report and give up in one statement. The pointer of the
  // document's root is empty and is shown as "/".
  bool Fail(const std::string& pointer, const std::string& what) {
    Problem = (pointer.empty() ? "/" : pointer) + ": " + what;
    return false;
  }

  // The XML text of a scalar field's value.
  bool Scalar(const TField& f, const json& v, const std::string& at, std::string& out) {
    const auto bad = [&] { return Fail(at, Quoted(v) + " is not " + Expected(f)); };
    switch (f.Type) {
      case TType::Text:
        if (!v.is_string()) return bad();
        out = v.get<std::string>();
        return true;
      case TType::Integer: {
        // True for signed and unsigned integers alike; 1.0 is a floating-point number to the
        // parser and is refused.
        if (!v.is_number_integer()) return bad();
        // Unsigned first: a number above INT64_MAX must not wrap into range.
        if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(f.Max)) return bad();
        // Fits by now: an unsigned number was compared with Max, itself a signed 64-bit value,
        // before the conversion.
        const int64_t n = v.get<int64_t>();
        if (n < f.Min || n > f.Max) return bad();
        out = std::to_string(n);
        return true;
      }
      case TType::Boolean:
        if (!v.is_boolean()) return bad();
        out = v.get<bool>() ? "1" : "0";
        return true;
      case TType::Money:
      case TType::Quantity: {
        int64_t n = 0;
        // Only a string will do. A JSON number such as 0.1 has no exact binary form, whereas the
        // text is converted digit by digit.
        if (!v.is_string() || !Decimal(v.get<std::string>(), f.Type == TType::Money ? 2 : 3, n)) return bad();
        // With Negate, "5.00" gives n = 500 and the text "-500".
        out = std::to_string(f.Negate ? -n : n);
        return true;
      }
      case TType::Choice:
        // The comparison is exact, including case; a value that is no string or matches no name
        // falls through to the error.
        if (v.is_string())
          for (const auto& c : *f.Choices)
            if (v.get<std::string>() == c.Name) return (out = c.Xml), true;
        return bad();
      case TType::Date:
        // The length is checked as well because a time is appended below: the text must be the
        // date alone.
        if (!v.is_string() || v.get<std::string>().size() != 10 || !FromIsoText(v.get<std::string>())) return bad();
        out = v.get<std::string>() + "T00:00:00";
        return true;
      case TType::Object:
      // Map handles these two itself and does not send them here.
      case TType::List: break;
    }
    return bad();
  }

  // The variant of a set the object asks for.
  const TElement* Pick(const TElement& set, const json& v, const std::string& at) {
    // The first variant speaks for the set: with a When the choice goes by "type", without one by
    // the fields present.
    if (set.Variants.front()->When) {
      const auto it = v.find("type");
      std::string names;
      for (const TElement* e : set.Variants) names += std::string(names.empty() ? "" : ", ") + '"' + e->When + '"';
      // Fail returns false, and the comma operator turns the result into the null pointer this
      // method has to return.
      if (it == v.end()) return Fail(at + "/type", "required, one of " + names), nullptr;
      for (const TElement* e : set.Variants)
        if (it->is_string() && it->get<std::string>() == e->When) return e;
      return Fail(at + "/type", Quoted(*it) + " is not one of " + names), nullptr;
    }
    // The first field in the variant's table is its key, so reordering the fields there changes
    // how variants are recognised. When several keys are present, the earlier variant wins.
    for (const TElement* e : set.Variants)
      if (v.contains(e->Fields.front().Name)) return e;
    return Fail(at, "is not " + std::string(set.Noun)), nullptr;
  }

  // Maps object `v` of element `e` into `node`.
  bool Map(const TElement& e, const json& v, const std::string& at, TNode& node) {
    // Has to come before the lookups by name below, which expect an object.
    if (!v.is_object()) return Fail(at, Quoted(v) + " is not an object: " + e.Noun);
    const TElement* el = &e;
    // From here on el is the chosen variant, and the set itself is used no further.
    if (!e.Variants.empty() && !(el = Pick(e, v, at))) return false;
    // Unknown names are refused before any field is mapped, so a misspelt optional field is
    // reported instead of being silently left out.
    for (const auto& [key, value] : v.items()) {
      // "type" is not in the field tables; it is allowed only where it selected the variant.
      bool known = el->When && key == "type";
      for (const TField& f : el->Fields) known = known || key == f.Name;
      if (!known) return Fail(at + "/" + key, std::string("is not a field of ") + el->Noun);
    }
    TNode& self = node;
    // Follows the order of the table and not that of the JSON, so the same data gives the same XML
    // however its fields are arranged.
    for (const TField& f : el->Fields) {
      const std::string here = at + "/" + f.Name;
      const auto it = v.find(f.Name);
      if (it == v.end()) {
        if (f.Required) return Fail(here, "required, " + Expected(f));
        // The default is already XML text and goes in without passing through Scalar.
        if (f.Default) Put(self, f.Target, f.Default);
        continue;
      }
      if (f.Type == TType::Object) {
        // Recurses into the element the target names; with an empty target that is the current
        // element, as for the customer.
        if (!Map(*f.Child, *it, here, Walk(self, f.Target))) return false;
      } else if (f.Type == TType::List) {
        if (!it->is_array()) return Fail(here, Quoted(*it) + " is not " + Expected(f));
        // Being present is not enough for a required list. An optional one may be empty and still
        // leaves its container element in the XML.
        if (f.Required && it->empty())
          return Fail(here, "is empty, expected at least one: " + std::string(f.Child->Noun));
        TNode& list = Walk(self, f.Target);
        for (size_t i = 0; i < it->size(); ++i) {
          const std::string item = here + "/" + std::to_string(i);
          const json& iv = (*it)[i];
          // A variant is picked here and not in the recursive call, because the name of the
          // element to append comes from the variant: a set such as kLine has an empty Xml. Map
          // then receives an element without variants.
          const TElement* ie = f.Child;
          if (!ie->Variants.empty()) {
            if (!iv.is_object()) return Fail(item, Quoted(iv) + " is not an object: " + ie->Noun);
            if (!(ie = Pick(*ie, iv, item))) return false;
          }
          if (!Map(*ie, iv, item, list.Add(ie->Xml))) return false;
        }
      } else {
        std::string text;
        if (!Scalar(f, *it, here, text)) return false;
        // A flag without an attribute (a beep) only says the element is there.
        if (f.Target[0]) Put(self, f.Target, text);
      }
    }
    // After the fields: the cashier's header comes first in the document.
    for (const auto& [target, value] : el->Fixed) Put(self, target, value);
    return true;
  }
};

// ---------------------------------------------------------------- the schema

json FieldSchema(const TField& f);

// The schema counterpart of Map, driven by the same tables. It calls FieldSchema, which calls it
// back for objects and lists; the recursion ends because no table contains itself.
json ElementSchema(const TElement& e) {
  if (!e.Variants.empty()) {
    json any = json::array();
    for (const TElement* v : e.Variants) any.push_back(ElementSchema(*v));
    // Each variant gets a full schema of its own, and a document has to match exactly one of them.
    return {{"oneOf", any}};
  }
  json props = json::object(), required = json::array();
  if (e.When) {
    // Only one value is allowed, so "type" selects the variant in the schema as it does in Pick.
    props["type"] = {{"enum", {e.When}}};
    required.push_back("type");
  }
  for (const TField& f : e.Fields) {
    props[f.Name] = FieldSchema(f);
    if (f.Required) required.push_back(f.Name);
  }
  // Forbidding additional properties mirrors Map's refusal of unknown names.
  json s = {{"type", "object"}, {"description", e.Noun}, {"properties", props}, {"additionalProperties", false}};
  if (!required.empty()) s["required"] = required;
  return s;
}

// The limits have to stay in step with Scalar and Decimal: the patterns repeat the 13 whole digits
// and the two or three decimals, and money is a string here too. The date pattern checks the shape
// only, while Scalar also parses the date.
json FieldSchema(const TField& f) {
  switch (f.Type) {
    case TType::Text: return {{"type", "string"}};
    case TType::Integer: return {{"type", "integer"}, {"minimum", f.Min}, {"maximum", f.Max}};
    case TType::Boolean: return {{"type", "boolean"}};
    case TType::Money:
      return {{"type", "string"}, {"pattern", "^[0-9]{1,13}(\\.[0-9]{1,2})?$"}, {"description", "roubles"}};
    case TType::Quantity: return {{"type", "string"}, {"pattern", "^[0-9]{1,13}(\\.[0-9]{1,3})?$"}};
    case TType::Choice: {
      json names = json::array();
      // Lists the JSON names; the values the driver reads stay internal.
      for (const auto& c : *f.Choices) names.push_back(c.Name);
      return {{"enum", names}};
    }
    case TType::Date: return {{"type", "string"}, {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"}};
    case TType::Object: return ElementSchema(*f.Child);
    case TType::List: {
      json s = {{"type", "array"}, {"items", ElementSchema(*f.Child)}};
      // Matches the check in Map that a required list is not empty.
      if (f.Required) s["minItems"] = 1;
      return s;
    }
  }
  return json::object();
}

}  // namespace

// Exactly one half of the result is filled: the XML on success, the problem on failure.
TJsonMapped MapJsonDocument(TJsonKind kind, const json& document) {
  const TElement& root = RootOf(kind);
  TNode node;
  node.Name = root.Xml;
  TMapper mapper;
  // A tree that was filled in part is dropped here, so no incomplete XML reaches the caller.
  if (!mapper.Map(root, document, "", node)) return {"", mapper.Problem};
  std::string xml;
  node.Write(xml);
  return {xml, ""};
}

// Reads the tables the mapper uses, so a field added there appears in the schema as well.
json JsonDocumentSchema(TJsonKind kind) { return ElementSchema(RootOf(kind)); }

}  // namespace hostkit
