#include "fpCommon/document/ufpUnfiscal.h"

const char* const kUnfChildNames[kUnfKindCount] = {"TextBlock", "TextLine", "TextPart", "RawBlock", "BarCode", "Beep",
                                                   "Drawer",    "Logo",     "Pass",     "Wait",     "AddInfo"};

namespace {

// The caller passes only indexes below kUnfKindCount, and each of them has a case. A new kind
// needs one too, or a null pointer would be added to the list.
std::unique_ptr<TUnfChild_Tag> MakeInstruction(int kind, xml::TXmlNode node, const T_Tag* parent) {
  switch (kind) {
    case ukTextBlock: return std::make_unique<TunfTextBlock_Tag>(node, parent);
    case ukTextLine: return std::make_unique<TunfTextLine_Tag>(node, parent);
    case ukTextPart: return std::make_unique<TunfTextPart_Tag>(node, parent);
    case ukRawBlock: return std::make_unique<TunfRawBlock_Tag>(node, parent);
    case ukBarCode: return std::make_unique<TunfBarCode_Tag>(node, parent);
    case ukBeep: return std::make_unique<TunfBeep_Tag>(node, parent);
    case ukDrawer: return std::make_unique<TunfDrawer_Tag>(node, parent);
    case ukLogo: return std::make_unique<TunfLogo_Tag>(node, parent);
    case ukPass: return std::make_unique<TunfPass_Tag>(node, parent);
    case ukWait: return std::make_unique<TunfWait_Tag>(node, parent);
    case ukAddInfo: return std::make_unique<TunfAddInfo_Tag>(node, parent);
    default: return nullptr;
  }
}

}  // namespace

std::string TunfRawBlock_Tag::RawData() const {
  const T_Attr enc = Encoding(kOptional, "No");
  if (enc.AsRawEncoding() == reNo) return TagText();
  std::string out;
  if (!xml::Base64Decode(TagText(), out)) throw EXmlTagError("Bad Base64 format");
  return out;
}

TUnfiscal_Tag::TUnfiscal_Tag(xml::TXmlNode node, const T_Tag* parent) : T_Tag(node, parent) {
  for (const xml::TXmlNode& child : node.ChildNodes()) {
    if (!child.IsElement()) continue;
    const std::string name = child.Name();
    // The match is exact and case-sensitive, and the first hit ends the search; a name without a
    // hit adds nothing.
    for (int kind = 0; kind < kUnfKindCount; ++kind) {
      if (name == kUnfChildNames[kind]) {
        children_.Add(MakeInstruction(kind, child, this));
        break;
      }
    }
  }
}

TUnfiscal_Tag::TUnfiscal_Tag(std::string_view name, const T_Tag* parent) : T_Tag(name, parent) {}

bool TUnfiscal_Tag::PrintsBefore() const {
  const T_Attr pos = Position(kOptional);
  // IsDefault is tested first, so AsUnfPosition runs only on a Position that is present.
  return !pos.IsDefault() && pos.AsUnfPosition() == upBefore;
}

bool TUnfiscal_Tag::PrintsAfter() const {
  const T_Attr pos = Position(kOptional);
  return pos.IsDefault() || pos.AsUnfPosition() == upAfter;
}

// On a failed load root_ stays null.
TUnfiscal::TUnfiscal(const char* xmlText, std::string& error) {
  if (LoadHostXml(xmlText, "Unfiscal", doc_, error, &unprintable_) == TXmlLoadStep::Ok)
    root_ = std::make_unique<TUnfiscal_Tag>(doc_.Root(), nullptr);
}

TUnfiscal::~TUnfiscal() = default;
