/*
 * Loads the host's fiscal document into an element tree and picks its first root-level payment.
 */
#include "fpCommon/document/ufpFiscalDocument.h"

const TPayment_Tag& TFiscalDocument_Tag::Payment(TPresence presence) const {
  if (!payments_.empty()) return payments_[0];
  return GetChild<TPayment_Tag>(nullptr, "Payment", DPayment, presence);
}

TFiscalDocument::TFiscalDocument(const char* xmlText, std::string& error) {
  // Any other step, a wrong root name included, leaves root_ null.
  if (LoadHostXml(xmlText, "FiscalDocument", doc_, error, &unprintable_) == TXmlLoadStep::Ok)
    root_ = std::make_unique<TFiscalDocument_Tag>(doc_.Root(), nullptr);
}

TFiscalDocument::~TFiscalDocument() = default;
