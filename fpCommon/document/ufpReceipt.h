#pragma once
// The receipt body of a fiscal document: items with their taxes, marking
// codes and informational discount lines, receipt-level discounts and the
// payments. Money in hundredths, quantities in thousandths.
#include "common/uXml.h"
#include "fpCommon/document/uXMLcommon.h"
#include "fpCommon/document/ufpDocLinks.h"
#include "fpCommon/document/ufpDocTags.h"
#include "fpCommon/document/ufpUnfiscal.h"

// A tax of an item (only the first is used) or a tax position to program.
class TTax_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR(RateValue)
  XELO_TAG_ATTR(TaxRateIndex)
  XELO_TAG_ATTR_KEPT(TaxValue)
  XELO_TAG_ATTR_KEPT(TaxName)
  XELO_TAG_ATTR(RateName)
};
using TarTax_Tag = T_TagList<TTax_Tag>;

// A barcode of an item (not read).
class TBarcode_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR_KEPT(Value)
  XELO_TAG_ATTR_KEPT(Multiplier)
};
using TarBarcode_Tag = T_TagList<TBarcode_Tag>;

// A voided quantity of an item (not read).
class TVoid_Tag : public T_IdCodeName_Tag {
 public:
  using T_IdCodeName_Tag::T_IdCodeName_Tag;
  XELO_TAG_ATTR_KEPT(Quantity)
};
using TarVoid_Tag = T_TagList<TVoid_Tag>;

// Any child node of an item's CustomData (only its name and text).
class TItemCustomData_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
};
using TarItemCustomData_Tag = T_TagList<TItemCustomData_Tag>;

// The marking code of a marked item.
class TMarkingData_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR(Value)            // Base64 of the code bytes
  XELO_TAG_ATTR(EstimatedStatus)  // planned status, default "255"
  XELO_TAG_ATTR(NoOnline)         // non-zero: no online check, default "0"
};

// Common part of discounts and informational discount lines.
class T_DiscBase_Tag : public T_IdCodeNameValue_Tag {
 public:
  using T_IdCodeNameValue_Tag::T_IdCodeNameValue_Tag;
  XELO_TAG_ATTR_KEPT(Comment)
  XELO_TAG_ATTR_KEPT(IsRounding)
  XELO_TAG_CHILD_OPT(TUnfiscal_Tag, Unfiscal)
  const TarTax_Tag& Taxes() const { return taxes_; }

 private:
  TarTax_Tag taxes_ = TarTax_Tag::CollectIn(Node(), "Taxes", "Tax", this);
};

class TDiscount_Tag : public T_DiscBase_Tag {
 public:
  using T_DiscBase_Tag::T_DiscBase_Tag;
};
using TarDiscount_Tag = T_TagList<TDiscount_Tag>;

class TDiscInfo_Tag : public T_DiscBase_Tag {
 public:
  using T_DiscBase_Tag::T_DiscBase_Tag;
};
using TarDiscInfo_Tag = T_TagList<TDiscInfo_Tag>;

// One payment: Value in hundredths, TypeIndex the device's payment type.
class TPayment_Tag : public T_IdCodeNameValue_Tag {
 public:
  using T_IdCodeNameValue_Tag::T_IdCodeNameValue_Tag;
  XELO_TAG_ATTR(TypeIndex)
  XELO_TAG_ATTR_KEPT(ISOCode)
  XELO_TAG_ATTR_KEPT(Rate)
  XELO_TAG_ATTR_KEPT(OriginalValue)
  XELO_TAG_ATTR_KEPT(CardNum)
  XELO_TAG_ATTR_KEPT(AuthCode)
  XELO_TAG_ATTR_KEPT(PaymentSystem)
  XELO_TAG_ATTR_KEPT(CardHolder)
  XELO_TAG_ATTR_KEPT(RRN)
  XELO_TAG_ATTR_KEPT(TerminalId)
  XELO_TAG_CHILD_OPT(TUnfiscal_Tag, Unfiscal)
};
using TarPayment_Tag = T_TagList<TPayment_Tag>;

// One item of the receipt.
class TItem_Tag : public T_IdCodeNameValue_Tag {
 public:
  using T_IdCodeNameValue_Tag::T_IdCodeNameValue_Tag;
  XELO_TAG_ATTR(Department)
  XELO_TAG_ATTR(Quantity)
  XELO_TAG_ATTR(PriceToPay)
  XELO_TAG_ATTR(ForAdvance)
  XELO_TAG_ATTR(ItemKind)
  XELO_TAG_ATTR(PaymentKind)
  XELO_TAG_ATTR(QuantityUnitType)
  XELO_TAG_ATTR(PartsPerPackage)
  XELO_TAG_ATTR_KEPT(DepartmentName)
  XELO_TAG_ATTR_KEPT(PricePerOne)
  XELO_TAG_ATTR_KEPT(PortionName)
  XELO_TAG_CHILD_OPT(TUnfiscal_Tag, Unfiscal)
  XELO_TAG_CHILD_OPT(TMarkingData_Tag, MarkingData)

  const TarDiscount_Tag& Discounts() const { return discounts_; }
  const TarDiscInfo_Tag& DiscInfos() const { return discInfos_; }
  const TarTax_Tag& Taxes() const { return taxes_; }
  const TarBarcode_Tag& Barcodes() const { return barcodes_; }
  const TarVoid_Tag& Voids() const { return voids_; }
  // Every child node of the first CustomData element.
  const TarItemCustomData_Tag& CustomData() const;
  // The item's RawTLVAttributes element (null when absent), for the TLV
  // attribute reader; it is not part of the element tree.
  xml::TXmlNode RawTLVAttributes() const { return Node().Child("RawTLVAttributes"); }

 private:
  TarDiscount_Tag discounts_ = TarDiscount_Tag::CollectIn(Node(), "Discounts", "Discount", this);
  TarDiscInfo_Tag discInfos_ = TarDiscInfo_Tag::CollectIn(Node(), "DiscInfos", "DiscInfo", this);
  TarTax_Tag taxes_ = TarTax_Tag::CollectIn(Node(), "Taxes", "Tax", this);
  TarBarcode_Tag barcodes_ = TarBarcode_Tag::CollectIn(Node(), "Barcodes", "Barcode", this);
  TarVoid_Tag voids_ = TarVoid_Tag::CollectIn(Node(), "Voids", "Void", this);
  mutable std::optional<TarItemCustomData_Tag> customData_;  // built when asked for
};
using TarItem_Tag = T_TagList<TItem_Tag>;

// An order (not read).
class TOrder_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR_KEPT(Guests)
  XELO_TAG_ATTR_KEPT(StartService)
  XELO_TAG_ATTR_KEPT(Table)
  XELO_TAG_ATTR_KEPT(Guid)
  XELO_TAG_ATTR_KEPT(Name)
  XELO_TAG_ATTR_KEPT(GlobalId)
  XELO_TAG_CHILD(TOperator_Tag, Operator)
  XELO_TAG_CHILD(T_NumberName_Tag, Seat)
};

// A deletion (not read).
class TDeletion_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR_KEPT(Time)
  XELO_TAG_CHILD(TLinkReceipt_Tag, LinkReceipt)
  XELO_TAG_CHILD(T_CodeName_Tag, Operator)
};

// The Receipt element.
class TReceipt_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR(TaxType)
  XELO_TAG_ATTR_KEPT(DocNumber)
  XELO_TAG_ATTR_KEPT(Guid)
  XELO_TAG_ATTR_KEPT(LastBill)
  XELO_TAG_ATTR_KEPT(Time)
  XELO_TAG_CHILD(TOrder_Tag, Order)
  XELO_TAG_CHILD(TDeletion_Tag, Deletion)

  // Items of the first Items element, and so on; document order.
  const TarItem_Tag& Items() const { return items_; }
  const TarDiscount_Tag& Discounts() const { return discounts_; }
  const TarDiscInfo_Tag& DiscInfos() const { return discInfos_; }
  const TarPayment_Tag& Payments() const { return payments_; }

 private:
  TarItem_Tag items_ = TarItem_Tag::CollectIn(Node(), "Items", "Item", this);
  TarDiscount_Tag discounts_ = TarDiscount_Tag::CollectIn(Node(), "Discounts", "Discount", this);
  TarDiscInfo_Tag discInfos_ = TarDiscInfo_Tag::CollectIn(Node(), "DiscInfos", "DiscInfo", this);
  TarPayment_Tag payments_ = TarPayment_Tag::CollectIn(Node(), "Payments", "Payment", this);
};
