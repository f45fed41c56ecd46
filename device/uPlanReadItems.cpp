// Reading receipt items into their plans: the text around them, the
// requisites from the item's TLV, the marking code, the AddItem fields and
// the price lines of informational discounts, in the order they are sent.
#include <algorithm>

#include "common/uCommon.h"
#include "common/uLog.h"
#include "device/uPlanRead.h"
#include "fpCommon/document/ufpReceipt.h"
#include "fpCommon/tlv/uRawTLVattributes.h"
#include "platform/pfCodePage.h"

namespace {

// Tag 1162 as the register takes it: "$" before every byte in two uppercase
// hexadecimal digits.
std::string DollarHex(const std::string& bytes) {
  std::string out;
  for (const char b : bytes) out += StrFormat("$%02X", static_cast<unsigned>(static_cast<unsigned char>(b)));
  return out;
}

// The fields of AddItem, read in the order of its field list: name, code,
// quantity (unit type, parts per package, quantity), price, department,
// then what the unit, payment-method and subject fields add.
TAddItemValues ReadAddItemValues(const TItem_Tag& item) {
  TAddItemValues v;
  v.Name = item.Name(kRequired).AsString();
  v.Code = item.Code(kRequired).AsString();
  v.Fields = ReadQuantityValues(item);
  v.Price = item.PriceToPay(kOptional, "").AsInteger();
  v.Department = std::clamp<int64_t>(item.Department(kRequired).AsInteger(), 1, 16);
  v.Fields.ForAdvance = item.ForAdvance(kOptional, "0").AsInteger();
  const T_Attr payment = item.PaymentKind(kOptional);
  if (!payment.IsDefault()) v.Fields.PaymentKind = payment.AsInteger();
  const T_Attr kind = item.ItemKind(kOptional);
  if (!kind.IsDefault()) v.Fields.ItemKind = kind.AsInteger();
  return v;
}

// A price line (name ... amount) of an informational discount. Text before
// it that stops ends the line there.
TPlanChildLine ReadChildLine(const TDiscInfo_Tag& discInfo, const TPlanRegister& reg) {
  TPlanChildLine line;
  line.Before = ReadUnfiscalPlanAt(discInfo.Unfiscal(), true, reg);
  if (line.Before.Stop) return line;
  std::u16string name = discInfo.Name(kRequired).AsWideString();
  const std::u16string amount = pf::Utf8ToUtf16(" " + FormatFixed(2, '.', true, discInfo.Value(kRequired).AsInteger()));
  const size_t width = reg.SubLineWidth > 0 ? static_cast<size_t>(reg.SubLineWidth) : 0;
  if (name.size() + amount.size() > width) name.resize(width > amount.size() ? width - amount.size() : 0);
  const size_t fill = width > name.size() + amount.size() ? width - name.size() - amount.size() : 0;
  line.Line = pf::Utf16ToUtf8(name + std::u16string(fill, u' ') + amount);
  if (line.Line.empty()) line.Line = " ";
  line.After = ReadUnfiscalPlanAt(discInfo.Unfiscal(), false, reg);
  return line;
}

}  // namespace

TItemFieldValues ReadQuantityValues(const TItem_Tag& item) {
  TItemFieldValues v;
  v.QuantityUnitType = item.QuantityUnitType(kOptional, "0").AsInteger();
  v.PartsPerPackage = item.PartsPerPackage(kOptional, "0").AsInteger();
  v.Quantity = item.Quantity(kRequired).AsInteger();
  return v;
}

TMarkingCheckValues ReadMarkingCheck(const TItem_Tag& item) {
  const TMarkingData_Tag& marking = *item.MarkingData();
  TMarkingCheckValues v;
  v.Code = marking.Value(kRequired).AsBase64();
  v.Status = marking.EstimatedStatus(kOptional, "255").AsInteger();
  v.Quantity = ReadQuantityValues(item);
  v.NoOnline = marking.NoOnline(kOptional, "0").AsInteger() != 0;
  return v;
}

std::optional<TrecRawTLVtags> ReadItemRequisites(const TItem_Tag& item, bool ffd12) {
  const PTLVtag tlv = ReadRawTLV(1059, item.RawTLVAttributes());
  if (tlv->ChildCount() == 0) return std::nullopt;
  auto text = [&](int32_t tag) { return tlv->Find(tag, kOptional)->AsString(); };

  TrecRawTLVtags r;
  if (!ffd12 && !item.MarkingData()) {
    const PTLVtag code = tlv->Find(1162, kOptional);
    if (!code->IsAbsent()) r.Code = DollarHex(code->AsBinary());
  }
  if (!ffd12) r.Extra = text(1191);
  r.AgentSign = tlv->Find(1222, kOptional, "0")->AsUInt();
  r.SupplierInn = text(1226);
  r.SupplierPhone = text(1171);
  r.SupplierName = text(1225);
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
  if (ffd12) {
    const PTLVtag industry = tlv->Find(1260, kOptional);
    if (!industry->IsAbsent()) {
      // Inside the industry requisite all four parts are mandatory.
      r.FoivId = industry->Find(1262)->AsString();
      r.BasisDate = industry->Find(1263)->AsString();
      r.BasisDate.erase(std::remove(r.BasisDate.begin(), r.BasisDate.end(), '.'), r.BasisDate.end());
      r.BasisNumber = industry->Find(1264)->AsString();
      r.IndustryValue = industry->Find(1265)->AsString();
    }
  }
  return r;
}

TItemPlan ReadItemPlan(const TItem_Tag& item, const TPlanRegister& reg) {
  TItemPlan plan;
  // Text ahead of the item never stops the receipt: a stop there ends only
  // that text.
  plan.Before = ReadUnfiscalPlanAt(item.Unfiscal(), true, reg);
  // The Pirit takes the requisites before the marking code, the Viki Print after it.
  if (reg.ModelIndex == 0) plan.Requisites = ReadItemRequisites(item, reg.Ffd12);
  if (reg.Ffd12 && item.MarkingData()) plan.Marking = ReadMarkingCheck(item);
  if (reg.ModelIndex != 0) plan.Requisites = ReadItemRequisites(item, reg.Ffd12);
  plan.Values = ReadAddItemValues(item);
  plan.TaxRateIndex = item.Taxes()[0].TaxRateIndex(kRequired).AsInteger();
  plan.After = ReadUnfiscalPlanAt(item.Unfiscal(), false, reg);
  for (const TDiscInfo_Tag& discInfo : item.DiscInfos()) plan.ChildLines.push_back(ReadChildLine(discInfo, reg));
  return plan;
}
