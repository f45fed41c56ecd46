// Receipt items: tax numbers, additional requisites from the item's TLV,
// the AddItem command, price lines of informational discounts and the
// receipt discount.
#include <algorithm>
#include <limits>

#include "common/uCommon.h"
#include "common/uLog.h"
#include "device/uProto.h"
#include "fpCommon/tlv/uRawTLVattributes.h"
#include "fpCommon/texts/ufpFfdValueTexts.h"
#include "fpCommon/document/ufpReceipt.h"
#include "platform/pfCodePage.h"

namespace {

// Tag 1162 as the register takes it: "$" before every byte in two uppercase
// hexadecimal digits.
std::string DollarHex(const std::string& bytes) {
  // Bytes 0x00 and 0x0A become "$00$0A", three characters a byte. The loop variable is unsigned so
  // that bytes from 0x80 up are not sign-extended into more than two digits.
  std::string out;
  for (unsigned char b : bytes) out += StrFormat("$%02X", b);
  return out;
}

}  // namespace

// Fills only the unit, package parts and quantity; AddItemValues starts from this and adds the
// advance, payment and subject fields.
TItemFieldValues TProto::QuantityValues(const TItem_Tag& item) {
  TItemFieldValues v;
  v.QuantityUnitType = item.QuantityUnitType(kOptional, "0").AsInteger();
  v.PartsPerPackage = item.PartsPerPackage(kOptional, "0").AsInteger();
  v.Quantity = item.Quantity(kRequired).AsInteger();
  return v;
}

// Collects what the AddItem command needs without sending anything, so AddReceiptItem and
// ReadReceiptItem read the same attributes in the same way.
TProto::TAddItemValues TProto::AddItemValues(const TItem_Tag& item) {
  TAddItemValues v;
  v.Name = item.Name(kRequired).AsString();
  v.Code = item.Code(kRequired).AsString();
  v.Fields = QuantityValues(item);
  v.Price = item.PriceToPay(kOptional, "").AsInteger();
  // A department outside 1 to 16 is moved to the nearest limit rather than refused: 0 goes out as
  // 1, 40 as 16.
  v.Department = std::clamp<int64_t>(item.Department(kRequired).AsInteger(), 1, 16);
  v.Fields.ForAdvance = item.ForAdvance(kOptional, "0").AsInteger();
  const T_Attr payment = item.PaymentKind(kOptional);
  // Copied only when the attribute is not a default; otherwise the field keeps the value
  // TItemFieldValues starts with. The item kind below is treated alike.
  if (!payment.IsDefault()) v.Fields.PaymentKind = payment.AsInteger();
  const T_Attr kind = item.ItemKind(kOptional);
  if (!kind.IsDefault()) v.Fields.ItemKind = kind.AsInteger();
  return v;
}

int64_t TProto::TaxIndexForDevice(const TItem_Tag& item, bool isReturn, bool isCorrection) {
  // Only the first tax entry of the item decides the index, so the item must have one.
  int64_t n = item.Taxes()[0].TaxRateIndex(kRequired).AsInteger();
  // On model row 0, or with the change switched off, the host's index goes out as it is. Elsewhere
  // 0 becomes 100, 4 becomes 101, and an index such as 2 is untouched.
  if (ModelIndex == 0 || !Vat20Remap) return n;
  const bool sale = !isReturn && !isCorrection;
  if (n == 0) {
    n = 100;
    Log.Log(llDetail, "Для передачи налоговой ставки 20% драйвер меняет налоговый индекс с 0 на 100");
    // A sale is warned about but not stopped; returns and corrections get the detail line alone.
    if (sale) Log.Log(llWarning, "В чеке продажи налоговая ставка 20% может не поддерживаться в ККТ");
  } else if (n == 4) {
    n = 101;
    Log.Log(llDetail, "Для передачи налоговой ставки 20/120 драйвер меняет налоговый индекс с 4 на 101");
    if (sale) Log.Log(llWarning, "В чеке продажи налоговая ставка 20/120 может не поддерживаться в ККТ");
  }
  return n;
}

// Requisites, marking and AddItem each end the item with false when they fail, leaving their
// reason in `result`. `tax` is sent unchanged, so it must already be the register's index from
// TaxIndexForDevice.
bool TProto::AddReceiptItem(const TItem_Tag& item, int index, int64_t tax, TXeloresult& result) {
  PrintUnfiscalAt(item.Unfiscal(), true, *InnerResult);
  // The Pirit takes the requisites before the marking code, the Viki Print after it.
  if (ModelIndex == 0 && !SendItemRequisites(item, result)) return false;
  if (Ffd12 && item.MarkingData() && !SendItemMarking(item, result)) return false;
  if (ModelIndex != 0 && !SendItemRequisites(item, result)) return false;

  const TAddItemValues v = AddItemValues(item);
  TRequest add = Request(TCommand::AddItem);
  // `index` counts from zero, so the first item goes out as position "1". The discount type and
  // amount are sent as zero; the price is the item's PriceToPay.
  add.AddStr(v.Name, "Название товара", 256)
      .AddStr(v.Code, "Артикул товара/номер ТРК", 18)
      .AddQuantity(v.Fields)
      .AddAmount(v.Price, "Цена товара по данному артикулу")
      .AddInt(tax, "Номер ставки налога")
      .AddStr(std::to_string(index + 1), "Номер товарной позиции")
      .AddInt(v.Department, "Номер секции")
      .AddDiscountType(0)
      .AddUnit(Ffd12, v.Fields.QuantityUnitType)
      .AddAmount(0, "Сумма скидки")
      .AddPaymentMethod(v.Fields)
      .AddItemSubject(v.Fields, Ffd12);
  if (!Execute(add, result)) return false;

  // Text around the item never fails the receipt.
  PrintUnfiscalAt(item.Unfiscal(), false, *InnerResult);
  for (const TDiscInfo_Tag& discInfo : item.DiscInfos()) PrintItemChildLine(discInfo, *InnerResult);
  result.SetResult(xrOk);
  return true;
}

// Keep this in step with AddReceiptItem, including the place of the requisites, which depends on
// the model. The tax index is not read here because AddReceiptItem receives it as an argument.
void TProto::ReadReceiptItem(const TItem_Tag& item) {
  // The steps of AddReceiptItem, without a command.
  TXeloresult unused;
  PrintUnfiscalAt(item.Unfiscal(), true, unused, false);
  if (ModelIndex == 0) ItemRequisites(item);
  if (Ffd12 && item.MarkingData()) MarkingCheckValues(item);
  if (ModelIndex != 0) ItemRequisites(item);
  AddItemValues(item);
  PrintUnfiscalAt(item.Unfiscal(), false, unused, false);
  for (const TDiscInfo_Tag& discInfo : item.DiscInfos()) PrintItemChildLine(discInfo, unused, false);
}

std::optional<TProto::TrecRawTLVtags> TProto::ItemRequisites(const TItem_Tag& item) {
  const PTLVtag tlv = ReadRawTLV(1059, item.RawTLVAttributes());
  // No child tags means no requisites at all, and SendItemRequisites then sends no command.
  if (tlv->ChildCount() == 0) return std::nullopt;
  auto text = [&](int32_t tag) { return tlv->Find(tag, kOptional)->AsString(); };

  TrecRawTLVtags r;
  // Tag 1162 is taken only below FFD 1.2 and only for an item without marking data; otherwise the
  // code field goes out empty.
  if (!Ffd12 && !item.MarkingData()) {
    const PTLVtag code = tlv->Find(1162, kOptional);
    if (!code->IsAbsent()) r.Code = DollarHex(code->AsBinary());
  }
  if (!Ffd12) r.Extra = text(1191);
  r.AgentSign = tlv->Find(1222, kOptional, "0")->AsUInt();
  r.SupplierInn = text(1226);
  r.SupplierPhone = text(1171);
  r.SupplierName = text(1225);
  // The sign is compared as a whole value. 1 or 2 reads the transfer operator's tags, 4 or 8 the
  // two phones further down; with 0 both groups stay empty and are sent as empty fields.
  if (r.AgentSign == 1 || r.AgentSign == 2) {
    r.TransferOperatorAddress = text(1005);
    r.TransferOperatorInn = text(1016);
    r.TransferOperatorName = text(1026);
    r.TransferOperatorPhone = text(1075);
    r.AgentOperation = text(1044);
  }
  if (r.AgentSign == 4 || r.AgentSign == 8) {
    r.AgentPhone = text(1073);
    r.PaymentOperatorPhone = text(1074);
  }
  if (Ffd12) {
    const PTLVtag industry = tlv->Find(1260, kOptional);
    if (!industry->IsAbsent()) {
      // Inside the industry requisite all four parts are mandatory.
      r.FoivId = industry->Find(1262)->AsString();
      r.BasisDate = industry->Find(1263)->AsString();
      // The dots are dropped to fit the eight characters SendItemRequisites allows: "21.11.2023"
      // becomes "21112023".
      r.BasisDate.erase(std::remove(r.BasisDate.begin(), r.BasisDate.end(), '.'), r.BasisDate.end());
      r.BasisNumber = industry->Find(1264)->AsString();
      r.IndustryValue = industry->Find(1265)->AsString();
    }
  }
  return r;
}

bool TProto::SendItemRequisites(const TItem_Tag& item, TXeloresult& result) {
  const std::optional<TrecRawTLVtags> requisites = ItemRequisites(item);
  if (!requisites) {
    result.SetResult(xrOk);
    return true;
  }
  const TrecRawTLVtags& r = *requisites;
  TRequest requisitesRequest = Request(TCommand::SetItemAdditReq);
  // The order of these calls is the order of the fields in the command. A value that does not
  // apply is sent empty rather than left out, as is the reserved third field, so that later ones
  // keep their places.
  requisitesRequest.AddStr(r.Code, "Код товара (Тег 1162 для ФФД 1.05) или код маркировки (Тег 1163 для ФФД 1.2)")
      .AddStr(r.Extra, "Дополнительный реквизит предмета расчёта (Тег 1191)", 64)
      .AddStr("", "Зарезервировано (для передачи тега 1197 используется команда 0x42)")
      .AddInt(r.AgentSign, AgentSignNames(r.AgentSign), "Признак агента по предмету расчёта (Тег 1222)")
      .AddStr(r.SupplierInn, "ИНН поставщика (Тег 1226)", 12)
      .AddStr(r.SupplierPhone, "Телефон поставщика (Тег 1171)", 40)
      .AddStr(r.SupplierName, "Наименование поставщика (Тег 1225)", 256)
      .AddStr(r.TransferOperatorAddress,
              "Адрес оператора перевода (для банк.пл.агента/субагента, иначе пустой) (Тег 1005)", 256)
      .AddStr(r.TransferOperatorInn, "ИНН оператора перевода (для банк.пл.агента/субагента, иначе пустой) (Тег 1016)",
              12)
      .AddStr(r.TransferOperatorName,
              "Наименование оператора перевода (для банк.пл.агента/субагента, иначе пустой) (Тег 1026)", 64)
      .AddStr(r.TransferOperatorPhone,
              "Телефон оператора перевода (для банк.пл.агента/субагента, иначе пустой) (Тег 1075)", 40)
      .AddStr(r.AgentOperation, "Операция платежного агента (для банк.пл.агента/субагента, иначе пустой) (Тег 1044)",
              24)
      .AddStr(r.AgentPhone, "Телефон платежного агента (для пл.агента/субагента, иначе пустой) (Тег 1073)", 60)
      .AddStr(r.PaymentOperatorPhone,
              "Телефон оператора по приему платежей (для пл.агента/субагента, иначе пустой) (Тег 1074)", 60);
  // FoivId stands for the whole industry requisite: when it is empty, as it is below FFD 1.2, the
  // command ends with the tag 1074 field.
  if (!r.FoivId.empty()) {
    requisitesRequest.AddStr(r.FoivId, "Идентификатор ФОИВ (Тег 1262)")
        .AddStr(r.BasisDate, "Дата документа основания (Тег 1263)", 8)
        .AddStr(r.BasisNumber, "Номер документа основания (Тег 1264)", 32)
        .AddStr(r.IndustryValue, "Значение отраслевого реквизита (Тег 1265)", 256);
  }
  return Execute(requisitesRequest, result).Ok();
}

bool TProto::PrintItemChildLine(const TDiscInfo_Tag& discInfo, TXeloresult& result, bool send) {
  if (!PrintUnfiscalAt(discInfo.Unfiscal(), true, result, send)) return false;
  // Widths are counted in UTF-16 units, where a Cyrillic letter is one; in UTF-8 it would be two
  // and the columns would shift.
  std::u16string name = discInfo.Name(kRequired).AsWideString();
  // The leading space belongs to the amount, so a name cut to fit still stands apart from it.
  const std::u16string amount = pf::Utf8ToUtf16(" " + FormatFixed(2, '.', true, discInfo.Value(kRequired).AsInteger()));
  const size_t width = SubLineWidth > 0 ? static_cast<size_t>(SubLineWidth) : 0;
  // The name gives way, never the amount. With a width of 41 and an amount of 6 characters, a name
  // of 40 is cut to 35, and one of 10 is followed by 25 spaces. An amount wider than the line
  // leaves no name and goes out whole.
  if (name.size() + amount.size() > width) name.resize(width > amount.size() ? width - amount.size() : 0);
  const size_t fill = width > name.size() + amount.size() ? width - name.size() - amount.size() : 0;
  const std::string line = pf::Utf16ToUtf8(name + std::u16string(fill, u' ') + amount);
  if (!PrintTextLine(line, true, nullptr, result, send)) return false;
  return PrintUnfiscalAt(discInfo.Unfiscal(), false, result, send);
}

// With `send` false the same checks and reads run but no command goes out, so an unacceptable
// discount is found without the register.
bool TProto::SendReceiptDiscount(const TarDiscount_Tag& discounts, TXeloresult& result, bool send) {
  if (discounts.empty()) {
    result.SetResult(xrOk);
    return true;
  }
  if (discounts.size() > 1) {
    return result.Fail(xrAssertInvalidXMLParams, "Не поддерживается больше одной скидки округления");
  }
  const TDiscount_Tag& discount = discounts[0];
  const int64_t value = discount.Value(kRequired).AsInteger();
  // A discount comes as a negative value: -50 is sent as 50 below. Zero passes this test and is
  // sent as a zero amount.
  if (value > 0) {
    return result.Fail(xrAssertInvalidXMLParams, "Не поддерживается наценка округления");
  }
  // The lowest 64-bit value has no positive counterpart, so the negation in the command would
  // overflow.
  if (value == std::numeric_limits<int64_t>::min()) {
    // No magnitude to send for this one.
    return result.Fail(xrAssertInvalidXMLParams,
                       RangeError("Discount value", value, -std::numeric_limits<int64_t>::max(), 0));
  }
  const std::string name = discount.Name(kRequired).AsString();
  // The name is read before this exit, so a reading pass covers it too.
  if (!send) return true;
  return Execute(Request(TCommand::Discount)
                     .AddInt(1, "скидка на сумму", "Тип скидки")
                     .AddStr(name, "Название скидки", 38)
                     .AddAmount(-value, "Сумма скидки"),
                 result)
      .Ok();
}
