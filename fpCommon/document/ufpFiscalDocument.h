#pragma once
// The fiscal document the host passes to XeloFiscalDocument: its loader, the
// root element, header and footer. The receipt body is in ufpReceipt.h, the
// invoice, report and FFD elements in ufpDocLinks.h.
#include <memory>
#include <string>

#include "common/uXml.h"
#include "fpCommon/document/uXMLcommon.h"
#include "fpCommon/document/ufpDocLinks.h"
#include "fpCommon/document/ufpDocTags.h"
#include "fpCommon/document/ufpReceipt.h"
#include "fpCommon/document/ufpUnfiscal.h"

// The header: the cashier, custom properties and a block printed right after
// the receipt is opened.
class THeader_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_CHILD(TOperator_Tag, Operator)
  XELO_TAG_CHILD(T_CodeName_Tag, Restaurant)
  XELO_TAG_CHILD(T_IdCodeName_Tag, Station)
  XELO_TAG_CHILD(TCustomProperties_Tag, CustomProperties)
  XELO_TAG_CHILD_OPT(TUnfiscal_Tag, Unfiscal)
};

// The footer: a block printed after the payments.
class TFooter_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_CHILD_OPT(TUnfiscal_Tag, Unfiscal)
};

// The root element FiscalDocument.
class TFiscalDocument_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR(DocType)
  XELO_TAG_ATTR_KEPT(Options)
  XELO_TAG_CHILD(THeader_Tag, Header)
  XELO_TAG_CHILD(TFooter_Tag, Footer)
  XELO_TAG_CHILD(TInvoice_Tag, Invoice)
  XELO_TAG_CHILD_KEPT(TLinkReceipt_Tag, LinkReceipt)
  XELO_TAG_CHILD(TReceipt_Tag, Receipt)
  XELO_TAG_CHILD(TReport_Tag, Report)
  XELO_TAG_CHILD(TFFD_Tag, FFD)
  XELO_TAG_CHILD_KEPT(TReason_Tag, Reason)
  XELO_TAG_CHILD_KEPT(TGetData_Tag, GetData)

  // The first Payment directly under the root (a cash deposit or withdrawal);
  // a Payment inside Receipt does not count.
  const TPayment_Tag& Payment(TPresence presence) const;
  // Every Payment directly under the root, in document order.
  const TarPayment_Tag& RootPayments() const { return payments_; }

 private:
  TarPayment_Tag payments_ = TarPayment_Tag::Collect(Node(), "Payment", this);
  mutable TPayment_Tag* DPayment = nullptr;
};

// The loader of a fiscal document.
class TFiscalDocument {
 public:
  // Always constructed; Root() is set when `error` comes back empty.
  TFiscalDocument(const char* xmlText, std::string& error);
  ~TFiscalDocument();
  TFiscalDocument(const TFiscalDocument&) = delete;
  TFiscalDocument& operator=(const TFiscalDocument&) = delete;

  // The warning about characters code page 866 cannot carry; "" when none.
  const std::string& Unprintable() const { return unprintable_; }

  const TFiscalDocument_Tag* Root() const { return root_.get(); }

 private:
  xml::TXmlDoc doc_;  // declared first: the tree points into it
  std::string unprintable_;
  std::unique_ptr<TFiscalDocument_Tag> root_;
};
