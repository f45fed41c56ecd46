// Reading receipts, corrections and cash documents into their plans, in the
// order the register gets their values.
#include "device/uPlanRead.h"

#include <limits>

#include "common/uCommon.h"
#include "common/uLog.h"
#include "device/uRequest.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/result/ufpResult_.h"

// A host document's texts become the link's fields: what loading a document
// refuses must be exactly what the link reserves.
static_assert(kHostTextRefusedBytes == kLinkReservedBytes);

namespace {

// The correction attributes the correction-type field reads.
TCorrectionFieldValues CorrectionValues(const TFFD_Tag& ffd) {
  TCorrectionFieldValues v;
  v.CorrectionType = ffd.GetTLV(1173, kRequired).AsInteger();
  v.CalculationSign = ffd.GetTLV(1054, kRequired).AsInteger();
  return v;
}

TDate BasisDate(const TFFD_Tag& ffd) {
  const xml::TXmlDateTime t = ffd.GetTLV(1178, kRequired).AsDateTime();
  TDate d;
  if (!t.HasDate) {
    // A time of day alone lies on the zero day of the date-time model.
    d.Year = 1899;
    d.Month = 12;
    d.Day = 30;
    return d;
  }
  d.Year = t.Year;
  d.Month = t.Month;
  d.Day = t.Day;
  return d;
}

// Type, basis date and basis number, as both kinds of correction send them.
TPlanCorrection ReadCorrection(const TFFD_Tag& ffd) {
  TPlanCorrection c;
  c.Type = CorrectionValues(ffd);
  c.BasisDate = BasisDate(ffd);
  c.BasisNumber = ffd.GetTLV(1179, kRequired).AsString() + " ";
  return c;
}

// The receipt discount; a stop for one the register cannot take.
void ReadDiscount(const TarDiscount_Tag& discounts, TReceiptPlan& plan) {
  if (discounts.empty()) return;
  if (discounts.size() > 1) {
    plan.Stop = TPlanStop{xrAssertInvalidXMLParams, "Не поддерживается больше одной скидки округления"};
    return;
  }
  const TDiscount_Tag& discount = discounts[0];
  const int64_t value = discount.Value(kRequired).AsInteger();
  if (value > 0) {
    plan.Stop = TPlanStop{xrAssertInvalidXMLParams, "Не поддерживается наценка округления"};
  } else if (value == std::numeric_limits<int64_t>::min()) {
    // No magnitude to send for this one.
    plan.Stop = TPlanStop{xrAssertInvalidXMLParams,
                          RangeError("Discount value", value, -std::numeric_limits<int64_t>::max(), 0)};
  } else {
    plan.Discount = TPlanDiscount{discount.Name(kRequired).AsString(), value};
  }
}

// Payments in sending order: non-cash first, because the register gives
// change on cash only; a negative one sends nothing. A type out of range
// stops the receipt there.
void ReadPayments(const TarPayment_Tag& payments, TReceiptPlan& plan) {
  for (const bool cash : {false, true}) {
    for (const TPayment_Tag& payment : payments) {
      if ((payment.TypeIndex(kRequired).AsInteger() == 0) != cash) continue;
      const int64_t value = payment.Value(kRequired).AsInteger();
      if (value < 0) continue;
      const int64_t type = payment.TypeIndex(kRequired).AsInteger();
      if (type < 0 || type > 15) {
        plan.Stop = TPlanStop{xrLogicError, StrFormat("Invalid %s value %lld, must be in limits [%d...%d]",
                                                      "Payment index", static_cast<long long>(type), 0, 15)};
        return;
      }
      plan.Payments.push_back(TPlanPayment{type, value, payment.Name(kRequired).AsString()});
    }
  }
}

TPlanCustomer ReadCustomer(const TFiscalDocument_Tag& doc) {
  TPlanCustomer c;
  const TCustomProperties_Tag& props = doc.Header(kOptional).CustomProperties(kOptional);
  c.Contact = props.FindCustomProp(kCustomPropBuyerContact);
  c.ContactAlt = props.FindCustomProp(kCustomPropBuyerContactAlt);
  c.Electronic = props.FindCustomProp(kCustomPropElectronic) == "1";
  const TInvoice_Tag& invoice = doc.Invoice(kOptional);
  c.HasInvoice = !invoice.IsAbsent();
  if (!c.HasInvoice) return c;
  c.Name = invoice.Name(kOptional).AsString();
  c.Inn = invoice.INN(kOptional).AsString();
  c.Address = invoice.Address(kOptional).AsString();
  return c;
}

}  // namespace

bool ReceiptKind(const TFiscalDocument_Tag& doc, bool& isReturn) {
  switch (doc.DocType(kRequired).AsDocType()) {
    case dtReceipt:
    case dtInvoice:
    case dtReturnDeletion: isReturn = false; return true;
    case dtDeletion:
    case dtReturnReceipt:
    case dtReturn: isReturn = true; return true;
    case dtCorrectionReceipt2: {
      const int64_t sign = doc.FFD(kRequired).GetTLV(1054, kRequired).AsInteger();
      isReturn = sign == 2 || sign == 4;
      return true;
    }
    default: return false;
  }
}

TPlanCashier ReadCashier(const TOperator_Tag& cashier) { return TPlanCashier{cashier.Name(kRequired).AsString(), {}}; }

TPlanCashier ReadCashierWhenNeeded(const TOperator_Tag& cashier) {
  try {
    return ReadCashier(cashier);
  } catch (...) {
    return TPlanCashier{std::string(), std::current_exception()};
  }
}

TReceiptPlan ReadReceiptPlan(const TFiscalDocument_Tag& doc, const TPlanRegister& reg) {
  TReceiptPlan plan;
  ReceiptKind(doc, plan.IsReturn);
  plan.IsCorrection = doc.DocType(kRequired).AsDocType() == dtCorrectionReceipt2;
  const THeader_Tag& header = doc.Header(kRequired);
  plan.Cashier = ReadCashier(header.Operator(kRequired));
  const TReceipt_Tag& receipt = doc.Receipt(kRequired);
  plan.Sno = receipt.TaxType(kOptional, "0").AsTaxType();
  if (plan.IsCorrection) plan.Correction = ReadCorrection(doc.FFD(kRequired));
  for (const TItem_Tag& item : receipt.Items())
    plan.ClearMarking = plan.ClearMarking || (reg.Ffd12 && item.MarkingData());

  plan.Header = ReadUnfiscalPlan(header.Unfiscal(), reg);
  if (plan.Header.Stop) return plan;
  for (const TItem_Tag& item : receipt.Items()) plan.Items.push_back(ReadItemPlan(item, reg));
  ReadDiscount(receipt.Discounts(), plan);
  if (plan.Stop) return plan;
  ReadPayments(receipt.Payments(), plan);
  if (plan.Stop) return plan;
  plan.Footer = ReadUnfiscalPlan(doc.Footer(kOptional).Unfiscal(), reg);
  if (plan.Footer.Stop) return plan;
  plan.Customer = ReadCustomer(doc);
  return plan;
}

namespace {

// The one taxation system of an FFD 1.05 correction (tag 1055, a bit set);
// a stop when there is none or more than one.
void ReadCorrectionSno(const TFFD_Tag& ffd, TCorrectionPlan& plan) {
  const int64_t snoSet = ffd.GetTLV(1055, kRequired).AsInteger();
  int sno = -1;
  for (int n = 0; n <= 5; ++n) {
    if (!(snoSet & (int64_t{1} << n))) continue;
    if (sno >= 0) {
      plan.Stop = TPlanStop{xrLogicError, "Multiple SNO present"};
      return;
    }
    sno = n;
  }
  if (sno < 0) plan.Stop = TPlanStop{xrLogicError, "SNO is not present"};
  plan.Sno = sno;
}

// Amounts of the correction in the order PrintCorrRec sends them; absent
// ones are 0.
constexpr uint16_t kCorrectionPaymentTags[] = {1031, 1081, 1215, 1216, 1217};
constexpr uint16_t kCorrectionVatTags[] = {1102, 1103, 1104, 1105, 1106, 1107};

}  // namespace

TCorrectionPlan ReadCorrectionPlan(const TFiscalDocument_Tag& doc) {
  TCorrectionPlan plan;
  plan.Cashier = ReadCashier(doc.Header(kRequired).Operator(kRequired));
  const TFFD_Tag& ffd = doc.FFD(kRequired);
  ReadCorrectionSno(ffd, plan);
  if (plan.Stop) return plan;
  for (size_t i = 0; i < plan.Payments.size(); ++i)
    plan.Payments[i] = ffd.GetTLV(kCorrectionPaymentTags[i], kOptional, "0").AsInteger();
  plan.Correction = ReadCorrection(ffd);
  plan.BasisName = ffd.GetTLV(1177, kRequired).AsString() + " ";
  for (size_t i = 0; i < plan.Vat.size(); ++i)
    plan.Vat[i] = ffd.GetTLV(kCorrectionVatTags[i], kOptional, "0").AsInteger();
  return plan;
}

TCashPlan ReadCashPlan(const TFiscalDocument_Tag& doc) {
  TCashPlan plan;
  plan.Cashier = ReadCashier(doc.Header(kRequired).Operator(kRequired));
  plan.Value = doc.Payment(kRequired).Value(kRequired).AsInteger();
  if (plan.Value == std::numeric_limits<int64_t>::min()) {
    // No magnitude to send for this one.
    plan.Stop = TPlanStop{xrAssertInvalidXMLParams,
                          RangeError("Payment value", plan.Value, -std::numeric_limits<int64_t>::max(),
                                     std::numeric_limits<int64_t>::max())};
  }
  return plan;
}
