#pragma once
// The unfiscal document: a list of printing instructions, either a document
// of its own (root Unfiscal) or a block embedded in a fiscal document.
#include <memory>
#include <string>

#include "common/uXml.h"
#include "fpCommon/document/uXMLcommon.h"

// Kind of an instruction; the order is the order names are matched in.
enum TUnfKind : int {
  ukTextBlock,
  ukTextLine,
  ukTextPart,
  ukRawBlock,
  ukBarCode,
  ukBeep,
  ukDrawer,
  ukLogo,
  ukPass,
  ukWait,
  ukAddInfo
};
constexpr int kUnfKindCount = 11;
// The element name of each kind.
extern const char* const kUnfChildNames[kUnfKindCount];

// Base of every instruction.
class TUnfChild_Tag : public T_Tag {
 public:
  TUnfChild_Tag(xml::TXmlNode node, const T_Tag* parent, TUnfKind kind) : T_Tag(node, parent), kind_(kind) {}
  TUnfKind Kind() const { return kind_; }

 private:
  TUnfKind kind_;
};
using TarUnfChild_Tag = T_TagList<TUnfChild_Tag>;

// Text-style attributes shared by the text instructions.
class TunfTextCommon_Tag : public TUnfChild_Tag {
 public:
  using TUnfChild_Tag::TUnfChild_Tag;
  XELO_TAG_ATTR(FontNum)
  XELO_TAG_ATTR_KEPT(Bold)
  XELO_TAG_ATTR(BigHeight)
  XELO_TAG_ATTR(BigWidth)
  XELO_TAG_ATTR_KEPT(Inverted)
  XELO_TAG_ATTR_KEPT(Tapes)
};

// Lines of text: the element's text.
class TunfTextBlock_Tag : public TunfTextCommon_Tag {
 public:
  TunfTextBlock_Tag(xml::TXmlNode node, const T_Tag* parent) : TunfTextCommon_Tag(node, parent, ukTextBlock) {}
};

// One line: pending text plus Text.
class TunfTextLine_Tag : public TunfTextCommon_Tag {
 public:
  TunfTextLine_Tag(xml::TXmlNode node, const T_Tag* parent) : TunfTextCommon_Tag(node, parent, ukTextLine) {}
  XELO_TAG_ATTR(Text)
};

// A piece of a line: Text is appended to the pending text.
class TunfTextPart_Tag : public TunfTextCommon_Tag {
 public:
  TunfTextPart_Tag(xml::TXmlNode node, const T_Tag* parent) : TunfTextCommon_Tag(node, parent, ukTextPart) {}
  XELO_TAG_ATTR(Text)
};

// Raw text bytes (code page 866), plain or Base64.
class TunfRawBlock_Tag : public TUnfChild_Tag {
 public:
  TunfRawBlock_Tag(xml::TXmlNode node, const T_Tag* parent) : TUnfChild_Tag(node, parent, ukRawBlock) {}
  XELO_TAG_ATTR(Encoding)
  // The data: the element's text, or its Base64 decoding when Encoding is
  // "Base64". Raises the RawEncoding wrong-value message for any other
  // Encoding and "Bad Base64 format" for malformed Base64.
  std::string RawData() const;
};

// A barcode or QR code.
class TunfBarCode_Tag : public TUnfChild_Tag {
 public:
  TunfBarCode_Tag(xml::TXmlNode node, const T_Tag* parent) : TUnfChild_Tag(node, parent, ukBarCode) {}
  XELO_TAG_ATTR(Width)
  XELO_TAG_ATTR(Height)
  XELO_TAG_ATTR(Type)
  XELO_TAG_ATTR(TextPosition)
  XELO_TAG_ATTR_KEPT(CorrectionLevel)
  XELO_TAG_ATTR_KEPT(Align)
  XELO_TAG_ATTR_KEPT(FlowTextLines)
  XELO_TAG_ATTR(Value)
};

class TunfBeep_Tag : public TUnfChild_Tag {
 public:
  TunfBeep_Tag(xml::TXmlNode node, const T_Tag* parent) : TUnfChild_Tag(node, parent, ukBeep) {}
};

// Opens the cash drawer whatever the Number.
class TunfDrawer_Tag : public TUnfChild_Tag {
 public:
  TunfDrawer_Tag(xml::TXmlNode node, const T_Tag* parent) : TUnfChild_Tag(node, parent, ukDrawer) {}
  XELO_TAG_ATTR_KEPT(Number)
};

class TunfLogo_Tag : public TUnfChild_Tag {
 public:
  TunfLogo_Tag(xml::TXmlNode node, const T_Tag* parent) : TUnfChild_Tag(node, parent, ukLogo) {}
  XELO_TAG_ATTR_KEPT(Number)
};

// Empty lines.
class TunfPass_Tag : public TUnfChild_Tag {
 public:
  TunfPass_Tag(xml::TXmlNode node, const T_Tag* parent) : TUnfChild_Tag(node, parent, ukPass) {}
  XELO_TAG_ATTR(Lines)
};

// A pause in milliseconds.
class TunfWait_Tag : public TUnfChild_Tag {
 public:
  TunfWait_Tag(xml::TXmlNode node, const T_Tag* parent) : TUnfChild_Tag(node, parent, ukWait) {}
  XELO_TAG_ATTR(MSecs)
};

class TunfAddInfo_Tag : public TUnfChild_Tag {
 public:
  TunfAddInfo_Tag(xml::TXmlNode node, const T_Tag* parent) : TUnfChild_Tag(node, parent, ukAddInfo) {}
  XELO_TAG_ATTR_KEPT(Name)
  XELO_TAG_ATTR_KEPT(Data)
};

// The Unfiscal element: its instructions in document order (direct children
// with one of the eleven names; anything else is skipped).
class TUnfiscal_Tag : public T_Tag {
 public:
  TUnfiscal_Tag(xml::TXmlNode node, const T_Tag* parent);
  TUnfiscal_Tag(std::string_view name, const T_Tag* parent);
  XELO_TAG_ATTR_KEPT(CutAfter)
  XELO_TAG_ATTR_KEPT(Slip)
  XELO_TAG_ATTR(Position)

  const TarUnfChild_Tag& Children() const { return children_; }
  // For a block embedded in an item or a discount line: printed ahead of it
  // only when Position is present and "Before".
  bool PrintsBefore() const;
  // ... and behind it when Position is absent or "After".
  bool PrintsAfter() const;

 private:
  TarUnfChild_Tag children_;
};

// The loader of a stand-alone unfiscal document.
class TUnfiscal {
 public:
  // Always constructed; Root() is set when `error` comes back empty.
  TUnfiscal(const char* xmlText, std::string& error);
  ~TUnfiscal();
  TUnfiscal(const TUnfiscal&) = delete;
  TUnfiscal& operator=(const TUnfiscal&) = delete;

  // The warning about characters code page 866 cannot carry; "" when none.
  const std::string& Unprintable() const { return unprintable_; }

  const TUnfiscal_Tag* Root() const { return root_.get(); }

 private:
  xml::TXmlDoc doc_;  // declared first: the tree points into it
  std::string unprintable_;
  std::unique_ptr<TUnfiscal_Tag> root_;
};
