/*
 * Looks up fiscal attributes by tag number and builds the XML reply to a marking check. The lookup
 * walks two lists of parsed elements and falls back to a default held in the object. On the reply
 * side, static helpers turn numeric results into texts that a caller can pass to
 * SetCheckMarkingInfo before GetXml renders the document.
 */
#include "fpCommon/document/ufpDocLinks.h"

namespace {

// The Value of `tlv` when its Tag is `tag`, else empty.
std::optional<T_Attr> MatchTLV(const TTLV_Tag& tlv, uint16_t tag) {
  // Value is read only after the Tag matches, so a TLV lacking Value raises nothing while another
  // tag is sought.
  if (tlv.Tag(kRequired).AsInteger() != tag) return std::nullopt;
  return tlv.Value(kRequired);
}

}  // namespace

T_Attr TFFD_Tag::GetTLV(uint16_t tag, TPresence presence, std::string_view Default) const {
  // The first hit ends the search: a TLV with a bad Tag throws if it comes earlier, even for an
  // optional lookup, and goes unnoticed if later.
  for (const TTLV_Tag& tlv : tlvs_)
    if (auto v = MatchTLV(tlv, tag)) return *v;
  for (const TSTLV_Tag& stlv : stlvs_)
    for (const TTLV_Tag& tlv : stlv.TLVs())
      if (auto v = MatchTLV(tlv, tag)) return *v;
  const std::string tagText = std::to_string(tag);
  if (presence == kRequired) throw EXmlTagError("Required TLV Tag=\"" + tagText + "\" is missed");
  // Each optional miss replaces the default kept from the previous one.
  defaultTLV_.emplace(GetPath(), "TLV_Tag_" + tagText, std::string(Default), true);
  return *defaultTLV_;
}

namespace {

// Stored descriptions of the marking-check results.
const char* const kCheckMarkingResultTexts[4] = {
    "проверка пройдена, маркировка валидная",
    "проверка пройдена, маркировка не валидная",
    "драйвер или аппарат не поддерживает проверку маркировки",
    "другие результаты",
};

}  // namespace

TFiscalDocumentReturn::TFiscalDocumentReturn() { doc_.Create("FiscalDocumentReturn"); }

void TFiscalDocumentReturn::SetCheckMarkingInfo(const std::string& result, const std::string& message,
                                                const std::string& markSign) {
  xml::TXmlNode info = doc_.Root().AppendChild("CheckMarkingInfo");
  info.SetAttr("Result", result);
  info.SetAttr("Message", message);
  info.SetAttr("MarkSign", markSign);
}

std::string TFiscalDocumentReturn::GetXml() const { return doc_.Render(); }

std::string TFiscalDocumentReturn::ResultDescription(int result) {
  return result >= 0 && result < 4 ? kCheckMarkingResultTexts[result] : "";
}

std::string TFiscalDocumentReturn::ResultMessage(int result, const std::string& deviceError) {
  if (result == cmrUnsupported) return deviceError;
  // Result 3 gets this text instead of the fourth table entry.
  if (result == cmrOther) return "проверка не пройдена";
  return ResultDescription(result);
}

std::string TFiscalDocumentReturn::MarkSignOf(int64_t checkResult2106) {
  switch (checkResult2106) {
    case 1:
    case 5:
    case 7:
    case 17: return "0";
    case 15: return "1";
    default: return "2";
  }
}
