#pragma once
// Small element classes shared across the fiscal document: code/name pairs,
// the cashier, numbered elements and the custom properties.
#include <string>
#include <string_view>

#include "fpCommon/document/uXMLcommon.h"

// An element with Code and Name.
class T_CodeName_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR(Code)
  XELO_TAG_ATTR(Name)
};

// Adds Id (not read).
class T_IdCodeName_Tag : public T_CodeName_Tag {
 public:
  using T_CodeName_Tag::T_CodeName_Tag;
  XELO_TAG_ATTR_KEPT(Id)
};

// Adds Value.
class T_IdCodeNameValue_Tag : public T_IdCodeName_Tag {
 public:
  using T_IdCodeName_Tag::T_IdCodeName_Tag;
  XELO_TAG_ATTR(Value)
};

// The cashier (Header/Operator): Name is sent to the device; the INN only
// takes part in plausibility checks.
class TOperator_Tag : public T_IdCodeName_Tag {
 public:
  using T_IdCodeName_Tag::T_IdCodeName_Tag;
  XELO_TAG_ATTR(TaxPayerIdNum)
};

// An element with a Number (not read).
class T_Number_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR_KEPT(Number)
};

// Adds Name (not read).
class T_NumberName_Tag : public T_Number_Tag {
 public:
  using T_Number_Tag::T_Number_Tag;
  XELO_TAG_ATTR_KEPT(Name)
};

// A reason (not read).
class TReason_Tag : public T_IdCodeName_Tag {
 public:
  using T_IdCodeName_Tag::T_IdCodeName_Tag;
};

// One custom property: the texts of its Name and Data child elements.
class TCustomProp_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_CHILD(T_Tag, Name)
  XELO_TAG_CHILD(T_Tag, Data)
};
using TarCustomProp_Tag = T_TagList<TCustomProp_Tag>;

// The CustomProperties element: its CustomProp children in document order.
class TCustomProperties_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  const TarCustomProp_Tag& CustomProps() const { return customProps_; }
  // The Data text of the first property whose Name text, with surrounding
  // blanks removed, equals `name` regardless of letter case; "" when none.
  std::string FindCustomProp(std::string_view name) const;

 private:
  TarCustomProp_Tag customProps_ = TarCustomProp_Tag::Collect(Node(), "CustomProp", this);
};

// Custom property names the receipt flow looks up in Header/CustomProperties.
// Buyer's phone or e-mail for the electronic receipt (first choice).
inline constexpr const char* kCustomPropBuyerContact = "{44727918-5294-40F8-9FF8-65270A8E2C9C}";
// The same, used when the first is missing or empty.
inline constexpr const char* kCustomPropBuyerContactAlt = "{A598C6FD-E347-414C-8E40-E5B846973ACF}";
// "1": the receipt is issued electronically.
inline constexpr const char* kCustomPropElectronic = "{2A8EF470-821B-43B6-B16E-2517DDD1F768}";
