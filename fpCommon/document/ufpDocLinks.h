#pragma once
// Elements of the fiscal document beside the receipt: the invoice buyer, the
// linked receipt, the report request, the reason, the data request and the
// free list of FFD attributes; and the reply document of a marking check.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/uXml.h"
#include "fpCommon/document/uXMLcommon.h"
#include "fpCommon/document/ufpDocTags.h"

// Buyer's data for an invoice-style receipt.
class TInvoice_Tag : public T_Number_Tag {
 public:
  using T_Number_Tag::T_Number_Tag;
  XELO_TAG_ATTR(INN)
  XELO_TAG_ATTR(Name)
  XELO_TAG_ATTR(Address)
  XELO_TAG_ATTR_KEPT(ExtraInfo)
  XELO_TAG_ATTR_KEPT(Comment)
  XELO_TAG_ATTR_KEPT(Time)
  XELO_TAG_ATTR_KEPT(Seller)
};

// A reference to an earlier receipt (not read by this driver).
class TLinkReceipt_Tag : public T_Number_Tag {
 public:
  using T_Number_Tag::T_Number_Tag;
  XELO_TAG_ATTR_KEPT(FiscalDocNum)
  XELO_TAG_ATTR_KEPT(Guid)
  XELO_TAG_ATTR_KEPT(GlobalFiscalId)
  XELO_TAG_CHILD(TCustomProperties_Tag, CustomProperties)
};

// The report request.
class TReport_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR(ReportType)
  XELO_TAG_ATTR_KEPT(Parameters)
};

// A request for stored fiscal data (not read by this driver).
class TGetData_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR_KEPT(FiscDocNumber)
};

// One FFD attribute in text form.
class TTLV_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR(Tag)
  XELO_TAG_ATTR(Value)
};
using TarTLV_Tag = T_TagList<TTLV_Tag>;

// A group of FFD attributes; its own Tag is not used by the lookup.
class TSTLV_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR(Tag)
  const TarTLV_Tag& TLVs() const { return tlvs_; }

 private:
  TarTLV_Tag tlvs_ = TarTLV_Tag::Collect(Node(), "TLV", this);
};
using TarSTLV_Tag = T_TagList<TSTLV_Tag>;

// The free list of FFD attributes the correction receipts take their data from.
class TFFD_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR_KEPT(Code)
  const TarTLV_Tag& TLVs() const { return tlvs_; }
  const TarSTLV_Tag& STLVs() const { return stlvs_; }

  // The Value of the first TLV with the tag: top-level TLVs first, then the
  // TLVs inside each STLV. Not found: raises "Required TLV Tag="<tag>" is
  // missed" unless `Optional`; then a default attribute "TLV_Tag_<tag>"
  // carrying `Default` (kept in DefaultTLV). A TLV without Tag or Value, or
  // with a non-numeric Tag, raises the framework's message for it.
  T_Attr GetTLV(uint16_t tag, TPresence presence, std::string_view Default = std::string_view()) const;
  // The default attribute most recently produced by GetTLV, if any.
  const std::optional<T_Attr>& DefaultTLV() const { return defaultTLV_; }

 private:
  TarTLV_Tag tlvs_ = TarTLV_Tag::Collect(Node(), "TLV", this);
  TarSTLV_Tag stlvs_ = TarSTLV_Tag::Collect(Node(), "STLV", this);
  mutable std::optional<T_Attr> defaultTLV_;
};

// Results of a marking check as reported to the host.
enum TCheckMarkingResult : int {
  cmrValid = 0,        // check passed, code valid
  cmrInvalid = 1,      // check passed, code not valid
  cmrUnsupported = 2,  // driver or device does not support the check
  cmrOther = 3,        // other results
};

// The reply document of a marking check: root FiscalDocumentReturn.
class TFiscalDocumentReturn {
 public:
  TFiscalDocumentReturn();
  // Appends CheckMarkingInfo with Result, Message and MarkSign, in this order.
  void SetCheckMarkingInfo(const std::string& result, const std::string& message, const std::string& markSign);
  // The document as text, declaration included.
  std::string GetXml() const;

  // The stored description of a result (UTF-8); "" when out of range.
  static std::string ResultDescription(int result);
  // The Message sent for a result: the description, "проверка не пройдена"
  // for cmrOther, and the device's error text for cmrUnsupported.
  static std::string ResultMessage(int result, const std::string& deviceError);
  // MarkSign from the check-result value of tag 2106: "0" for 1, 5, 7, 17;
  // "1" for 15; "2" otherwise.
  static std::string MarkSignOf(int64_t checkResult2106);

 private:
  xml::TXmlDoc doc_;
};
