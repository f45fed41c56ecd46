// Documents: opening, content, payments, closing and voiding.
#include <algorithm>
#include <cstdio>

#include "sim/simQrArt.h"
#include "sim/simRegister.h"
#include "sim/simText.h"

namespace sim {

namespace {

enum : int {
  xDocNotOpened = 8,
  xPrevDocOpen = 9,
  xStoredInFn = 15,
  xStateNot1 = 11,
  xStateNot12 = 12,
  xStateNot123 = 13,
  xStateNot4 = 14,
  xNotReceipt = 16,
  xNotCashDoc = 17,
  xNotService = 18,
  xShiftNotOpened = 20,
  xZeroTotal = 26,
  xOneDiscount = 35,
  xBadDocType = 40,
  xBadDepartment = 41,
  xBadTaxSystem = 43,
  xBadName = 44,
  xBadArticle = 45,
  xBadQuantity = 46,
  xBadPrice = 47,
  xBadTax = 48,
  xBadSection = 50,
  xBadDiscountName = 51,
  xBadDiscountSum = 52,
  xBadPaymentMethod = 53,
  xBadSubject = 54,
  xBadPaymentType = 55,
  xBadPaymentSum = 56,
  xBadCustomerAddress = 58,
  xBadFfd = 63,
  xBadCustomerInn = 85,
};

// Tape width in characters, to which two-part lines are padded.
constexpr size_t kWidth = 42;
constexpr size_t kMaxItems = 1000;

std::string Num(int64_t v) { return std::to_string(v); }

// Indexed by Doc.Type. Types 0 (no document) and 1 (service document) have no title, and a type
// outside the table also gives an empty string.
const char* DocTitle(int type) {
  static const char* const kTitles[] = {"",         "",        "ПРИХОД", "ВОЗВРАТ ПРИХОДА",
                                        "ВНЕСЕНИЕ", "ИЗЪЯТИЕ", "РАСХОД", "ВОЗВРАТ РАСХОДА"};
  return type >= 0 && type <= 7 ? kTitles[type] : "";
}

bool AllDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Quantity "1.5" (up to 3 decimals) or a fraction "n/m" of a package.
bool ParseQuantity(const std::string& text, int64_t& milli, int64_t& den) {
  // Both forms store thousandths, and den tells them apart: "1.5" gives milli 1500 and den 0,
  // "1/10" gives milli 1000 and den 10. Zero and negative quantities are refused in either form.
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    int64_t n, m;
    if (!ParseInteger(text.substr(0, slash), n) || !ParseInteger(text.substr(slash + 1), m) || n <= 0 || m <= 0)
      return false;
    milli = n * 1000;
    den = m;
    return true;
  }
  den = 0;
  return ParseFixed(text, 3, milli) && milli > 0 && milli <= 99999999999LL;
}

// Rounds halves up and expects a non-negative a and a positive b. 19.99 times 1.5 is
// RoundDiv(2998500, 1000), which gives 2999, or 29.99.
int64_t RoundDiv(int64_t a, int64_t b) { return (a + b / 2) / b; }

// "1", "1.5", "0.125" or "1/10" as the tape shows it.
std::string QuantityText(const TDocItem& item) {
  if (item.FractionDen) return Num(item.QuantityMilli / 1000) + "/" + Num(item.FractionDen);
  std::string q = Num(item.QuantityMilli / 1000);
  // Trailing zeros are cut: 1500 leaves a remainder of 500, "500" shrinks to "5" and the result is
  // "1.5". The remainder is not zero here, so the loop always stops at a digit.
  if (item.QuantityMilli % 1000) {
    char frac[8];
    std::snprintf(frac, sizeof frac, "%03lld", static_cast<long long>(item.QuantityMilli % 1000));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    q += "." + f;
  }
  return q;
}

// Fiscal sign: a stable number derived from what the FN signs.
uint32_t Sign(int doc, int64_t total, time_t t) {
  // Mixes the three values in a fixed order with wrapping 64-bit arithmetic, so the same document,
  // total and time give the same sign. The final remainder keeps it within 32 bits and ten digits.
  uint64_t h = 1469598103934665603ULL;
  for (uint64_t v : {uint64_t(doc), uint64_t(total), uint64_t(t)}) {
    h ^= v;
    h *= 1099511628211ULL;
  }
  return uint32_t(h % 4000000000ULL);
}

}  // namespace

// Reads type and operator from S.Doc, so callers fill in the document first.
void TRegister::PrintHeader(const std::string& title) {
  Print(SettingText(S, 30, 0));
  Print(SettingText(S, 30, 1));
  Print(title);
  if (S.Doc.Type >= 2) {
    // ReceiptsInShift grows only when a receipt is stored, so the one being opened shows the next
    // number.
    Print(PadLine("СМЕНА " + Num(S.ShiftNumber), "ЧЕК " + Num(S.ReceiptsInShift + 1), kWidth));
    Print(PadLine("КАССИР", S.Doc.Operator, kWidth));
  }
}

// Checks everything before it replaces S.Doc, so a refused opening leaves the register as it was.
TReply TRegister::OpenDoc(const TArgs& a) {
  int64_t mode, department = 1, sno = -1;
  // The low four bits are the document type, 1 to 7, and the upper ones are flags, of which bit 64
  // must be clear. Mode 130 is type 2 with flag 128, which lifts the paper check below.
  if (!a.Int(1, mode) || (mode & 0x0F) < 1 || (mode & 0x0F) > 7 || (mode & ~int64_t(0xBF)) != 0)
    return Fail(0x03, xBadDocType);
  int type = int(mode & 0x0F);
  if (S.Doc.Type != 0) return Fail(0x01, xPrevDocOpen);
  // Service documents (type 1) may be opened without a shift; receipts and cash documents need one
  // that is open and not expired.
  if (type >= 2) {
    if (!S.ShiftOpen) return Fail(0x01, xShiftNotOpened);
    if (ShiftExpired()) return Fail(0x0A);
  }
  if (a.Has(2) && (!a.Int(2, department) || department < 1 || department > 16)) return Fail(0x03, xBadDepartment);
  // RegisteredSno is a bit mask: with the value 5, bits 0 and 2 are set and only systems 0 and 2
  // are accepted.
  if (a.Has(5) && !a.Raw(5).empty() && (!a.Int(5, sno) || sno < 0 || sno > 5 || !(S.RegisteredSno >> sno & 1)))
    return Fail(0x03, xBadTaxSystem);
  bool printed = !(mode & 128);
  if (printed && S.Paper == TPaper::Out) return Fail(0x08);
  // With no system given, the lowest registered one is taken; the search ends at 5 even if no bit
  // is set.
  if (sno < 0) {
    sno = 0;
    while (sno < 5 && !(S.RegisteredSno >> sno & 1)) ++sno;
  }
  S.Doc = TDocument();
  S.Doc.Type = type;
  // Stage drives which commands are allowed: 1 is open for items, 2 follows a subtotal, 3 is
  // partly paid, 4 is paid in full or holds a cash amount, and 8 is stored in the FN but not yet
  // printed.
  S.Doc.Stage = 1;
  S.Doc.Flags = int(mode & 0xF0);
  S.Doc.Operator = a.Text(3);
  S.Doc.TaxSystem = int(sno);
  PrintHeader(type == 1                ? std::string()
              : type == 4 || type == 5 ? std::string(DocTitle(type))
                                       : std::string("КАССОВЫЙ ЧЕК ") + DocTitle(type));
  return {};
}

// Only stores the fields; the next AddItem attaches them to its item.
TReply TRegister::ItemRequisites(const TArgs& a) {
  if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
  if (!IsReceipt()) return Fail(0x01, xNotReceipt);
  if (S.Doc.Stage > 2) return Fail(0x01, xStateNot12);
  int64_t agent = 0;
  if (a.Has(4) && !a.Raw(4).empty() && (!a.Int(4, agent) || agent < 0 || agent > 127)) return Fail(0x03, 64);
  // A second call replaces the waiting fields instead of adding to them.
  S.Doc.PendingRequisites.clear();
  for (size_t i = 1; i <= a.Count(); ++i) S.Doc.PendingRequisites.push_back(a.Text(i));
  return {};
}

// All refusals come before the first change to S, so a rejected item leaves the waiting requisites
// and marking code ready for a corrected attempt.
TReply TRegister::AddItem(const TArgs& a) {
  if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
  if (!IsReceipt()) return Fail(0x01, xNotReceipt);
  if (S.Doc.Stage > 2) return Fail(0x01, xStateNot12);
  TDocItem item;
  item.Name = a.Text(1);
  item.Code = a.Text(2);
  int64_t tax, section = 1, discountType = 0, discount = 0, method = 4, subject = 1;
  // The limit applies to the raw field, where a character of code page 866 is one byte; the
  // converted name can be longer in bytes.
  if (item.Name.empty() || a.Raw(1).size() > 256) return Fail(0x03, xBadName);
  if (a.Raw(2).size() > 18) return Fail(0x03, xBadArticle);
  if (!ParseQuantity(a.Raw(3), item.QuantityMilli, item.FractionDen)) return Fail(0x03, xBadQuantity);
  if (!a.Amount(4, item.Price) || item.Price < 0) return Fail(0x03, xBadPrice);
  // Model codes 1 to 5 accept two more tax numbers, 100 and 101, beside the usual 0 to 11.
  bool viki = S.ModelCode >= 1 && S.ModelCode <= 5;
  if (!a.Int(5, tax) || !((tax >= 0 && tax <= 11) || (viki && (tax == 100 || tax == 101)))) return Fail(0x03, xBadTax);
  if (a.Has(7) && !a.Raw(7).empty() && (!a.Int(7, section) || section < 1 || section > 16))
    return Fail(0x03, xBadSection);
  if (a.Has(8) && !a.Raw(8).empty() &&
      (!a.Int(8, discountType) || (discountType != 0 && discountType != 2 && discountType != 4)))
    return Fail(0x03, xBadDiscountSum);
  if (a.Has(10) && !a.Raw(10).empty() && (!a.Amount(10, discount) || discount < 0)) return Fail(0x03, xBadDiscountSum);
  if (a.Has(11) && !a.Raw(11).empty() && (!a.Int(11, method) || method < 1 || method > 7))
    return Fail(0x03, xBadPaymentMethod);
  // The range of item subjects depends on the format version: up to 33 from version 4 on, up to 26
  // before.
  int maxSubject = S.FfdVersion >= 4 ? 33 : 26;
  if (a.Has(12) && !a.Raw(12).empty() && (!a.Int(12, subject) || subject < 1 || subject > maxSubject))
    return Fail(0x03, xBadSubject);
  if (S.Doc.Items.size() >= kMaxItems) return Fail(0x4E);
  if (S.Paper == TPaper::Out) return Fail(0x08);
  item.Tax = int(tax);
  item.Department = int(section);
  item.PaymentMethod = int(method);
  item.Subject = int(subject);
  item.Unit = a.Text(9);
  // A fraction drops the factor of 1000 first and then divides by the denominator: a price of
  // 10.00 for 1/3 is RoundDiv(1000, 3), or 3.33. A decimal quantity divides by 1000 instead.
  int64_t sum = item.FractionDen ? RoundDiv(item.Price * (item.QuantityMilli / 1000), item.FractionDen)
                                 : RoundDiv(item.Price * item.QuantityMilli, 1000);
  // Type 2 takes money off and type 4 adds it. The discount is limited to the sum, so an item
  // never goes below zero: 5.00 off 3.00 leaves 0.
  if (discountType == 2) sum -= std::min(discount, sum);
  if (discountType == 4) sum += discount;
  item.Sum = sum;
  // The waiting marking code belongs to this one item and is cleared, so that the following item
  // does not inherit it.
  item.MarkingCode = S.CodeForItem;
  S.CodeForItem.clear();
  // Clearing after the move matters because a moved-from vector has no guaranteed content.
  item.Requisites = std::move(S.Doc.PendingRequisites);
  S.Doc.PendingRequisites.clear();
  S.Doc.Items.push_back(item);
  // An item added after a subtotal takes the receipt back from stage 2 to stage 1.
  S.Doc.Stage = 1;

  Print(Num(int64_t(S.Doc.Items.size())) + ". " + item.Name + (item.MarkingCode.empty() ? "" : " [М]"));
  Print(PadLine("   " + QuantityText(item) + " x " + FormatMoney(item.Price), "=" + FormatMoney(item.Sum), kWidth));
  if (discountType == 2 && discount) Print(PadLine("   СКИДКА", "-" + FormatMoney(discount), kWidth));
  if (discountType == 4 && discount) Print(PadLine("   НАЦЕНКА", "+" + FormatMoney(discount), kWidth));
  Print("   " + TaxName(item.Tax));
  return {};
}

TReply TRegister::Subtotal(const TArgs&) {
  if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
  if (!IsReceipt()) return Fail(0x01, xNotReceipt);
  if (S.Doc.Stage > 2) return Fail(0x01, xStateNot12);
  // Items and adjustments are still accepted in stage 2, so a subtotal does not close the list.
  S.Doc.Stage = 2;
  Print(PadLine("ПОДИТОГ", "=" + FormatMoney(S.Doc.Total()), kWidth));
  return {0, 0, {FormatMoney(S.Doc.Total())}};
}

// Shared by Discount and Markup, which differ only in the markup flag. It applies to the whole
// receipt and must come before the first payment, since stage 3 and up are refused.
TReply TRegister::Adjust(const TArgs& a, bool markup) {
  if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
  if (!IsReceipt()) return Fail(0x01, xNotReceipt);
  if (S.Doc.Stage > 2) return Fail(0x01, xStateNot12);
  // A receipt takes one adjustment in all, so a discount also rules out a later markup.
  if (S.Doc.Discount || S.Doc.Markup) return Fail(0x01, xOneDiscount);
  int64_t kind, value;
  if (!a.Int(1, kind) || (kind != 0 && kind != 1)) return Fail(0x03, xBadDiscountSum);
  if (a.Raw(2).size() > 38) return Fail(0x03, xBadDiscountName);
  if (!a.Amount(3, value) || value <= 0) return Fail(0x03, xBadDiscountSum);
  int64_t base = S.Doc.Total();
  // A percentage arrives in hundredths like money, hence the divisor: 10.00 % is 1000, and on a
  // base of 50.00 that is RoundDiv(5000 * 1000, 10000) = 500, or 5.00.
  int64_t amount = kind == 0 ? RoundDiv(base * value, 10000) : value;  // kind 0: percent
  // A discount may not pass 100 % or the receipt total; a markup has neither limit.
  if (kind == 0 && value > 10000 && !markup) return Fail(0x03, xBadDiscountSum);
  if (!markup && amount > base) return Fail(0x03, xBadDiscountSum);
  if (S.Paper == TPaper::Out) return Fail(0x08);
  (markup ? S.Doc.Markup : S.Doc.Discount) = amount;
  std::string name = a.Text(2).empty() ? (markup ? "НАЦЕНКА" : "СКИДКА") : a.Text(2);
  Print(PadLine(name, (markup ? "+" : "-") + FormatMoney(amount), kWidth));
  return {};
}

TReply TRegister::Discount(const TArgs& a) { return Adjust(a, false); }

TReply TRegister::Markup(const TArgs& a) { return Adjust(a, true); }

// May be repeated until the total is covered. The answer holds the amount still due and the
// change, of which at least one is zero.
TReply TRegister::Payment(const TArgs& a) {
  if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
  if (!IsReceipt()) return Fail(0x01, xNotReceipt);
  if (S.Doc.Stage > 3) return Fail(0x01, xStateNot123);
  int64_t type, amount;
  if (!a.Int(1, type) || type < 0 || type > 15) return Fail(0x03, xBadPaymentType);
  if (!a.Amount(2, amount) || amount < 0) return Fail(0x03, xBadPaymentSum);  // 0 pays a zero receipt
  int64_t remaining = S.Doc.Total() - S.Doc.Paid();
  if (type != 0 && amount > remaining) return Fail(0x03, xBadPaymentSum);  // only cash gives change
  S.Doc.Payments.push_back({int(type), amount, a.Text(3)});
  // On a total of 100.00, cash of 30.00 gives stage 3 with 70.00 left; a further 80.00 gives stage
  // 4 and 10.00 change. From stage 4 on, more payments are refused.
  S.Doc.Stage = S.Doc.Paid() >= S.Doc.Total() ? 4 : 3;
  int64_t left = S.Doc.Total() - S.Doc.Paid();
  return {0, 0, {FormatMoney(left > 0 ? left : 0), FormatMoney(left < 0 ? -left : 0)}};
}

TReply TRegister::CashInOut(const TArgs& a) {
  if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
  if (S.Doc.Type != 4 && S.Doc.Type != 5) return Fail(0x01, xNotCashDoc);
  int64_t amount;
  if (!a.Amount(2, amount) || amount <= 0) return Fail(0x03, xBadPaymentSum);
  // The amounts of repeated commands add up, so the running sum is compared with the drawer and
  // not just the new amount. S.Cash itself moves only in CloseCash.
  if (S.Doc.Type == 5 && S.Doc.CashAmount + amount > S.Cash) return Fail(0x0E);  // more than the drawer holds
  S.Doc.CashAmount += amount;
  S.Doc.Stage = 4;
  Print(PadLine(a.Text(1).empty() ? "СУММА" : a.Text(1), "=" + FormatMoney(amount), kWidth));
  return {};
}

TReply TRegister::PrintText(const TArgs& a) {
  if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
  if (S.Doc.Type != 1) return Fail(0x01, xNotService);
  int64_t attr = 0;
  if (a.Has(2) && !a.Raw(2).empty() && (!a.Int(2, attr) || attr < 0 || attr > 255)) return Fail(0x03, 0);
  if (a.Raw(1).size() > 72) return Fail(0x03, 0);
  if (S.Paper == TPaper::Out) return Fail(0x08);
  std::string line = a.Text(1);
  // The low four bits choose the font, 16 doubles the height and 32 the width, so 33 is noted as
  // "{font 1, double width}".
  if (attr) {
    line += "  {font " + Num(attr & 15);
    if (attr & 16) line += ", double height";
    if (attr & 32) line += ", double width";
    line += "}";
  }
  Print(line);
  return {};
}

// Unlike PrintText, this works in any open document, at any stage before it is stored in the FN.
TReply TRegister::PrintReq(const TArgs& a) {
  if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
  if (S.Doc.Stage == 8) return Fail(0x01, xStoredInFn);
  int64_t code = 0, attr = 0;
  if (!a.Int(1, code) || (a.Has(2) && !a.Raw(2).empty() && (!a.Int(2, attr) || attr < 0 || attr > 255)))
    return Fail(0x03, 0);
  // All four text fields are measured before the first line prints, so a refused command leaves
  // nothing on the tape.
  for (size_t n = 3; n <= 6; ++n)
    if (a.Raw(n).size() > 72) return Fail(0x03, 0);
  if (S.Paper == TPaper::Out) return Fail(0x08);
  std::string suffix;
  if (attr) {
    suffix = "  {font " + Num(attr & 15);
    if (attr & 16) suffix += ", double height";
    if (attr & 32) suffix += ", double width";
    suffix += "}";
  }
  Print(a.Text(3) + suffix);
  // Field 3 is printed even when empty, while empty fields 4 to 6 are skipped.
  for (size_t n = 4; n <= 6; ++n)
    if (!a.Raw(n).empty()) Print(a.Text(n) + suffix);
  return {};
}

TReply TRegister::PrintBarcode(const TArgs& a) {
  if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
  int64_t position, width, height, type;
  if (!a.Int(1, position) || position < 0 || position > 3 || !a.Int(2, width) || width < 1 || width > 8 ||
      !a.Int(3, height) || height < 1 || height > 255 || !a.Int(4, type))
    return Fail(0x03, 0);
  static const char* const kTypes[] = {"UPC-A", "UPC-E",   "EAN13",  "EAN8", "CODE39",
                                       "ITF",   "CODABAR", "PDF417", "QR",   "CODE128"};
  // This range check must stay ahead of the lookup in kTypes, which the type indexes directly.
  if (type < 0 || type > 9) return Fail(0x03, 0);
  std::string value = a.Text(5);
  // Only type 2 has its content checked: 12 or 13 digits. The other types need just a value that
  // is not empty.
  if (value.empty() || ((type == 2) && !(AllDigits(value) && (value.size() == 12 || value.size() == 13))))
    return Fail(0x03, 0);
  if (S.Paper == TPaper::Out) return Fail(0x08);
  // Position is two bits: 1 prints the value above the code, 2 below it, 3 in both places and 0
  // not at all.
  if (position & 1) Print(value);
  Print(std::string("[") + kTypes[type] + ": " + value + "]");
  if (type == 8)
    for (const auto& line : QrArt(value)) Print(line);
  if (position & 2) Print(value);
  return {};
}

TReply TRegister::CutDoc(const TArgs&) {
  Print("~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ (отрез)");
  return {};
}

// The change is passed in because FinishPrint takes it from S.Last, where it was fixed when the
// receipt was stored.
void TRegister::PrintTotals(int64_t change) {
  const TDocument& d = S.Doc;
  Print(PadLine("ИТОГ", "=" + FormatMoney(d.Total()), kWidth));
  for (const auto& p : d.Payments) Print(PadLine(PaymentName(p.Type), "=" + FormatMoney(p.Amount), kWidth));
  if (change) Print(PadLine("СДАЧА", "=" + FormatMoney(change), kWidth));
}

// Reads S.Last and the counters but not S.Doc, so it works after the document is cleared. Service
// and cash documents do not update S.Last, so their answer still describes the last stored
// receipt.
TReply TRegister::CloseAnswer() const {
  char sign[16];
  // Padded with zeros to ten digits, so a sign of 42 is sent as 0000000042.
  std::snprintf(sign, sizeof sign, "%010u", S.Last.FiscalSign);
  return {0,
          0,
          {Num(S.Last.Type), Num(S.Last.ReceiptNumber), sign, Num(S.DocNumber),
           S.Last.Time ? FormatDate(S.Last.Time) + FormatTime(S.Last.Time) : "", Num(S.ShiftNumber)}};
}

// Finishes printing a document the FN already holds and clears it.
TReply TRegister::FinishPrint() {
  // Running out of paper here keeps S.Doc at stage 8. A later CloseDoc then comes straight back to
  // this point and prints without counting the receipt again.
  if (S.Paper == TPaper::Out) return Fail(0x09);
  PrintTotals(S.Last.Change);
  Print(PadLine("ФД " + Num(S.Last.DocNumber), "ФП " + std::to_string(S.Last.FiscalSign), kWidth));
  Print(PadLine("ДАТА", FormatHuman(S.Last.Time), kWidth));
  Print("----------------------------------------");
  S.Doc = TDocument();
  return CloseAnswer();
}

// The FN stores the receipt: from here on it counts, whatever happens to the paper or the answer.
TReply TRegister::CommitFiscal(int64_t change) {
  // Expects a fully paid document that passed its checks, since nothing here can refuse it.
  // Counters, sums and S.Last are updated first, and printing comes last because it may fail.
  TDocument& d = S.Doc;
  ++S.DocNumber;
  ++S.ReceiptsInShift;
  ++S.ReceiptsByType[static_cast<size_t>(d.Type)];
  int64_t total = d.Total();
  std::array<int64_t, 16>* sums = d.Type == 2   ? &S.SalesByPayment
                                  : d.Type == 3 ? &S.ReturnsByPayment
                                  : d.Type == 6 ? &S.ExpensesByPayment
                                                : &S.ExpenseReturnsByPayment;
  // Sales (2) and expense returns (7) bring cash in; sale returns (3) and expenses (6) take it
  // out.
  bool cashComesIn = d.Type == 2 || d.Type == 7;
  for (const auto& p : d.Payments) {
    // Sums record what was kept, not what was handed over: cash of 150.00 with 50.00 change counts
    // as 100.00. Change is then zeroed, so a second cash payment counts in full.
    int64_t net = p.Type == 0 ? p.Amount - change : p.Amount;
    if (p.Type == 0) change = 0;  // change is given from the first cash payment
    (*sums)[static_cast<size_t>(p.Type)] += net;
    if (p.Type == 0) S.Cash += cashComesIn ? net : -net;
  }
  if (d.Type == 2) S.GrandTotal += total;
  for (const auto& item : d.Items) {
    // Selling a marked item uses up its accepted code. One entry goes for each item, and the loop
    // must stop after erase because the iterator is no longer valid.
    if (item.MarkingCode.empty()) continue;
    for (auto it = S.AcceptedCodes.begin(); it != S.AcceptedCodes.end(); ++it)
      if (*it == item.MarkingCode) {
        S.AcceptedCodes.erase(it);
        break;
      }
  }
  // Everything a repeated close needs is copied to S.Last after the counters have moved, so it
  // carries this receipt's own numbers.
  S.Last.Type = d.Type;
  S.Last.ReceiptNumber = S.ReceiptsInShift;
  S.Last.DocNumber = S.DocNumber;
  S.Last.Total = total;
  S.Last.Discount = d.Discount;
  S.Last.Change = d.Paid() > total ? d.Paid() - total : 0;
  S.Last.Time = Now();
  // The sign uses the stored time instead of reading the clock again, so it matches the date
  // printed and answered.
  S.Last.FiscalSign = Sign(S.DocNumber, total, S.Last.Time);
  // Must be set before FinishPrint: if the paper is out, this mark is what tells CloseDoc and
  // VoidDoc that the receipt already counts.
  d.Stage = 8;
  return FinishPrint();
}

// Cash documents change the drawer and their own count, but not DocNumber, ReceiptsInShift or
// S.Last.
TReply TRegister::CloseCash() {
  TDocument& d = S.Doc;
  if (d.CashAmount == 0) return Fail(0x01, xZeroTotal);
  // Tested before the cash moves, so a refused close can be repeated without booking the amount
  // twice.
  if (S.Paper == TPaper::Out) return Fail(0x08);
  S.Cash += d.Type == 4 ? d.CashAmount : -d.CashAmount;
  ++S.ReceiptsByType[static_cast<size_t>(d.Type)];
  Print(PadLine("НАЛИЧНЫХ В КАССЕ", "=" + FormatMoney(S.Cash), kWidth));
  Print("----------------------------------------");
  d = TDocument();
  return CloseAnswer();
}

// Sorts by state and type: a stored receipt is only printed, service and cash documents close in
// their own way, and the rest are validated and go to CommitFiscal.
TReply TRegister::CloseDoc(const TArgs& a) {
  TDocument& d = S.Doc;
  if (d.Type == 0) return Fail(0x01, xDocNotOpened);
  // Comes before the other checks, because a stored receipt has already passed them.
  if (d.Stage == 8) return FinishPrint();
  if (d.Type == 1) {
    if (S.Paper == TPaper::Out) return Fail(0x08);
    Print("----------------------------------------");
    d = TDocument();
    ++S.ServiceDocs;
    return CloseAnswer();
  }
  if (d.Type == 4 || d.Type == 5) return CloseCash();
  // Asks for an item rather than a sum, so a receipt whose total is zero can still close.
  if (d.Items.empty()) return Fail(0x01, xZeroTotal);
  if (d.Paid() < d.Total()) return Fail(0x01, xStateNot4);
  int64_t flags = 0;
  if (a.Has(3) && !a.Raw(3).empty() && !a.Int(3, flags)) return Fail(0x03, xBadCustomerAddress);
  std::string contact = a.Text(2);
  // Flag 1 makes the contact in field 2 mandatory.
  if ((flags & 1) && contact.empty()) return Fail(0x03, xBadCustomerAddress);
  std::string inn = a.Text(10);
  if (!inn.empty() && !(AllDigits(inn) && inn.size() == 12)) return Fail(0x03, xBadCustomerInn);
  if (!contact.empty()) Print(PadLine("ЭЛ. АДРЕС ПОКУПАТЕЛЯ", contact, kWidth));
  if (!a.Text(9).empty()) Print(PadLine("ПОКУПАТЕЛЬ", a.Text(9), kWidth));
  if (!inn.empty()) Print(PadLine("ИНН ПОКУПАТЕЛЯ", inn, kWidth));
  int64_t change = d.Paid() > d.Total() ? d.Paid() - d.Total() : 0;
  return CommitFiscal(change);
}

// Counters and cash are untouched because they move only on closing. After stage 8 the receipt is
// already booked and can no longer be voided.
TReply TRegister::VoidDoc(const TArgs&) {
  if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
  if (S.Doc.Stage == 8) return Fail(0x01, xStoredInFn);
  Print(S.Doc.Type == 1 ? "*** ДОКУМЕНТ АННУЛИРОВАН ***" : "*** ЧЕК АННУЛИРОВАН ***");
  Print("----------------------------------------");
  S.Doc = TDocument();
  // The waiting marking code lives outside S.Doc, so resetting the document alone would leave it
  // for the first item of the next receipt.
  S.CodeForItem.clear();
  return {};
}

// FFD 1.05 correction receipt: one command carries the whole document.
TReply TRegister::OneShotCorrection(const TArgs& a) {
  if (S.FfdVersion > 2) return Fail(0x03, xBadFfd);
  int64_t amounts[5], kind;
  int64_t total = 0;
  // Fields 2 to 6 are the amounts of payment types 0 to 4; an empty field counts as zero.
  for (size_t i = 0; i < 5; ++i) {
    if (!a.Raw(2 + i).empty() && !a.Amount(2 + i, amounts[i])) return Fail(0x03, xBadPaymentSum);
    if (a.Raw(2 + i).empty()) amounts[i] = 0;
    total += amounts[i];
  }
  if (!a.Int(7, kind) || kind < 0 || kind > 255) return Fail(0x03, 75);
  time_t base;
  if (!ParseDateTime(a.Raw(8), "", base)) return Fail(0x03, 77);
  if (total <= 0) return Fail(0x01, xZeroTotal);
  if (S.Paper == TPaper::Out) return Fail(0x08);
  // Bit 64 makes it a return and bit 2 an expense: 0 gives type 2, 2 gives 6, 64 gives 3 and 66
  // gives 7.
  int type = (kind & 64) ? ((kind & 2) ? 7 : 3) : ((kind & 2) ? 6 : 2);
  S.Doc = TDocument();
  S.Doc.Type = type;
  S.Doc.Correction = true;
  S.Doc.CorrectionType = int(kind);
  S.Doc.Operator = a.Text(1);
  // One made-up item with a quantity of 1 carries the whole sum, so CommitFiscal can treat the
  // correction like an ordinary receipt.
  TDocItem item;
  item.Name = "КОРРЕКЦИЯ";
  item.QuantityMilli = 1000;
  item.Price = item.Sum = total;
  S.Doc.Items.push_back(item);
  if (amounts[0]) S.Doc.Payments.push_back({0, amounts[0], ""});
  for (int i = 1; i < 5; ++i)
    if (amounts[i]) S.Doc.Payments.push_back({i, amounts[i], ""});
  PrintHeader(std::string("ЧЕК КОРРЕКЦИИ ") + DocTitle(type));
  Print(PadLine("ОСНОВАНИЕ", a.Text(10), kWidth));
  Print(PadLine("ДОКУМЕНТ", a.Text(9) + " ОТ " + FormatHuman(base).substr(0, 10), kWidth));
  // The payments add up to exactly the total, so there is no change.
  return CommitFiscal(0);
}

TReply TRegister::CorrectionReceipt(const TArgs& a) {
  if (S.Doc.Type != 0) return Fail(0x01, xPrevDocOpen);
  if (!S.ShiftOpen) return Fail(0x01, xShiftNotOpened);
  // The number of fields picks the form: 16 or more is the complete one-command correction, fewer
  // only opens a document.
  if (a.Count() >= 16) return OneShotCorrection(a);
  // FFD 1.1 and later: opens a correction document; items and payments follow.
  if (S.FfdVersion < 3) return Fail(0x03, xBadFfd);
  int64_t kind;
  if (!a.Int(7, kind) || kind < 0 || kind > 255) return Fail(0x03, 75);
  // Bits 2 to 4 of kind hold the tax system. Kind 70 is 64 + 4 + 2, so the system is 1 and, by the
  // bits 64 and 2, the type is 7.
  int sno = int((kind >> 2) & 7);
  if (sno > 5 || !(S.RegisteredSno >> sno & 1)) return Fail(0x03, xBadTaxSystem);
  time_t base;
  if (!ParseDateTime(a.Raw(8), "", base)) return Fail(0x03, 77);
  if (S.Paper == TPaper::Out) return Fail(0x08);
  S.Doc = TDocument();
  S.Doc.Type = (kind & 64) ? ((kind & 2) ? 7 : 3) : ((kind & 2) ? 6 : 2);
  // From here the document behaves like an opened receipt: AddItem, Payment and CloseDoc work on
  // it unchanged.
  S.Doc.Stage = 1;
  S.Doc.Correction = true;
  S.Doc.CorrectionType = int(kind);
  S.Doc.Operator = a.Text(1);
  S.Doc.TaxSystem = sno;
  PrintHeader(std::string("ЧЕК КОРРЕКЦИИ ") + DocTitle(S.Doc.Type));
  Print(PadLine(kind & 1 ? "ПО ПРЕДПИСАНИЮ" : "САМОСТОЯТЕЛЬНО", a.Text(9), kWidth));
  return {};
}

}  // namespace sim
