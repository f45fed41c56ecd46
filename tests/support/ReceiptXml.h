#pragma once
// The one builder of fiscal documents for tests and benchmarks: a value
// whose fields are the parts of the document, written out by Xml(). The
// defaults make a cash sale of one loaf of bread; a test sets what it is
// about. Parts a test crafts by hand (a broken payment, an FFD block) go in
// as text.
#include <cstdint>
#include <string>

namespace support {

// One item.
struct TItemXml {
  std::string Name = "Хлеб";
  std::string Code = "A1";
  int64_t Quantity = 1000;  // thousandths
  int64_t Price = 5000;     // kopecks
  int Tax = 1;              // TaxRateIndex
  int Department = 1;
  std::string Attrs{};     // extra attributes, e.g. " ItemKind='1'"
  std::string TaxAttrs{};  // extra attributes of its Tax
  std::string Inner{};     // extra child elements after Taxes
};

// One payment.
struct TPayXml {
  int Type = 0;  // TypeIndex
  int64_t Value = 0;
  std::string Name = "Оплата";
  std::string Attrs{};  // extra attributes in front, e.g. " Id='1'"
};

// `text` between two quotes of the style.
inline std::string Quoted(const std::string& text, char quote) { return quote + text + quote; }

inline std::string ItemXml(const TItemXml& i, char quote = '\'') {
  const auto q = [quote](const std::string& text) { return Quoted(text, quote); };
  return "<Item Name=" + q(i.Name) + " Code=" + q(i.Code) + " Quantity=" + q(std::to_string(i.Quantity)) +
         " PriceToPay=" + q(std::to_string(i.Price)) + " Department=" + q(std::to_string(i.Department)) + i.Attrs +
         "><Taxes><Tax TaxRateIndex=" + q(std::to_string(i.Tax)) + i.TaxAttrs + "/></Taxes>" + i.Inner + "</Item>";
}

inline std::string PayXml(const TPayXml& p, char quote = '\'') {
  const auto q = [quote](const std::string& text) { return Quoted(text, quote); };
  return "<Payment" + p.Attrs + " TypeIndex=" + q(std::to_string(p.Type)) + " Value=" + q(std::to_string(p.Value)) +
         " Name=" + q(p.Name) + "/>";
}

inline std::string PayXml(int type, int64_t value, const std::string& name = "Оплата") {
  return PayXml(TPayXml{type, value, name, ""});
}

// A fiscal document: Header with its operator, Receipt with its items and
// payments, and what a test adds around them. A document without a receipt
// (a report, a cash payment in or out) has its body in RootExtra.
struct TReceiptXml {
  std::string DocType = "Receipt";
  std::string Operator = "Кассир Иванова";  // the operator's Name
  std::string OperatorAttrs{};              // attributes of Operator in front of Name, e.g. " Id='12'"
  std::string HeaderExtra{};                // inside Header, after the operator
  std::string TaxType = "0";
  std::string ReceiptAttrs{};  // attributes of Receipt after TaxType
  std::string Items{};         // inner XML of Items (Add appends to it)
  std::string Payments{};      // inner XML of Payments (Pay appends to it)
  std::string ReceiptExtra{};  // inside Receipt, after Payments
  std::string RootExtra{};     // under the root, after Receipt
  bool WithReceipt = true;     // false: no Receipt element (its parts above are left out)
  char Quote = '\'';           // of every attribute the builder writes
  bool Declaration = true;     // an XML declaration (UTF-8) in front

  TReceiptXml& Add(const TItemXml& item) {
    Items += ItemXml(item, Quote);
    return *this;
  }
  TReceiptXml& Pay(const TPayXml& payment) {
    Payments += PayXml(payment, Quote);
    return *this;
  }

  std::string Xml() const {
    const auto q = [this](const std::string& text) { return Quoted(text, Quote); };
    std::string xml = Declaration ? "<?xml version=" + q("1.0") + " encoding=" + q("utf-8") + "?>" : "";
    xml += "<FiscalDocument DocType=" + q(DocType) + "><Header><Operator" + OperatorAttrs + " Name=" + q(Operator) +
           "/>" + HeaderExtra + "</Header>";
    if (WithReceipt)
      xml += "<Receipt TaxType=" + q(TaxType) + ReceiptAttrs + "><Items>" + Items + "</Items><Payments>" + Payments +
             "</Payments>" + ReceiptExtra + "</Receipt>";
    return xml + RootExtra + "</FiscalDocument>";
  }
};

// A document of `docType` around the inner XML of Items and Payments;
// `receiptExtra` goes inside Receipt, `headerExtra` inside Header, `rootExtra`
// under the root.
inline std::string DocXml(const std::string& docType, const std::string& items, const std::string& payments,
                          const std::string& rootExtra = "", const std::string& headerExtra = "",
                          const std::string& receiptExtra = "") {
  return TReceiptXml{.DocType = docType,
                     .HeaderExtra = headerExtra,
                     .Items = items,
                     .Payments = payments,
                     .ReceiptExtra = receiptExtra,
                     .RootExtra = rootExtra}
      .Xml();
}

// A document of `docType` by the cashier Petrova with `inner` under the root
// after Header (a receipt, a report, a cash payment: whatever the test writes).
inline std::string PetrovaDocXml(const std::string& docType, const std::string& inner, const std::string& header = "",
                                 char quote = '\'', bool declaration = true) {
  return TReceiptXml{.DocType = docType,
                     .Operator = "Кассир Петрова",
                     .HeaderExtra = header,
                     .RootExtra = inner,
                     .WithReceipt = false,
                     .Quote = quote,
                     .Declaration = declaration}
      .Xml();
}

// Item `i` (from 0) of the plain sales: "Товар <i+1>" with code "46<i>".
inline TItemXml SaleItem(int i, int64_t price) {
  return {.Name = "Товар " + std::to_string(i + 1), .Code = "46" + std::to_string(i), .Price = price};
}

// A cash sale by the cashier Petrova under the general taxation system:
// `items` items at `kopecks` each, so the total tells receipts apart on the
// tape. Double quotes and no declaration: it also travels inside JSON and SQL
// text.
inline std::string SaleXml(int64_t kopecks, int items = 1) {
  TReceiptXml r{.Operator = "Кассир Петрова", .Quote = '"', .Declaration = false};
  for (int i = 0; i < items; ++i) r.Add(SaleItem(i, kopecks));
  r.Pay({0, kopecks * items, "Наличные", ""});
  return r.Xml();
}

}  // namespace support
