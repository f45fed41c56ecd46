#pragma once
// The element framework under every host document: T_Tag (one element),
// T_Attr (one attribute), the typed readers with their error messages and
// the enumeration tables shared by all documents.
//
// An element object builds its present children at construction and decides
// nothing else: an attribute is looked up when it is read, and whether it is
// required, its default and its type are decided by the consumer at that
// moment. Missing or malformed values raise EXmlTagError right then. Default
// elements are made the first time one is asked for, so a document costs
// what it contains, not what it could contain.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/uXml.h"

// The error raised while reading a host document; what() is the message.
class EXmlTagError : public std::runtime_error {
 public:
  explicit EXmlTagError(const std::string& message) : std::runtime_error(message) {}
};

// --- enumerations -------------------------------------------------------------

// Document type (attribute DocType of FiscalDocument); the value is the
// position in the table.
enum TDocType : int {
  dtNothing, dtReceipt, dtInvoice, dtDeletion, dtReturnReceipt, dtReceiptCopy, dtReturn, dtReturnDeletion,
  dtCashInOut, dtCollectAll, dtReport, dtCustom, dtBill, dtCreateOrder, dtCorrection, dtCloseOrder,
  dtCancelSeat, dtPrintLog, dtCorrectionReceipt, dtCancelOrder, dtCancelBill, dtCheckMarking,
  dtCorrectionReceipt2, dtGetDocumentData, dtCancelOrderAsReceipt
};
constexpr int kDocTypeCount = 25;

// Report type (attribute ReportType of Report).
enum TReportType : int {
  rtNothing, rtX, rtZ, rtBriefByDate, rtDetailByDate, rtBriefByNumber, rtLastShift, rtByArticul, rtZeroCheck,
  rtOFDStatus, rtOpenShiftReport
};
constexpr int kReportTypeCount = 11;

// Encoding of an unfiscal RawBlock's text.
enum TRawEncoding : int { reNo, reBase64 };
// Where the digits of an unfiscal BarCode go.
enum TBarCodeTextPos : int { btpNo, btpTop, btpBottom, btpTopBottom };
// Symbology of an unfiscal BarCode.
enum TBarCodeType : int { bctEAN13, bctCode128, bctCode39, bctQRCode };
// Place of an embedded Unfiscal block relative to its element.
enum TUnfPosition : int { upBefore, upAfter };
// Taxation system (SNO) of a receipt.
enum TTaxType : int { ttGeneral, ttSimplifiedIncome, ttSimplifiedIncomeMinusExpense, ttImputedIncome,
                      ttAgricultural, ttPatent };
constexpr int kTaxTypeCount = 6;

// One row of an enumeration table.
struct TEnumEntry {
  const char* Text;         // the XML text
  const char* Description;  // stored description (UTF-8), "" when none
};

// The tables, indexed by value.
extern const TEnumEntry kDocTypeTable[kDocTypeCount];
extern const TEnumEntry kReportTypeTable[kReportTypeCount];
extern const TEnumEntry kRawEncodingTable[2];
extern const TEnumEntry kBarCodeTextPosTable[4];
extern const TEnumEntry kBarCodeTypeTable[4];
extern const TEnumEntry kUnfPositionTable[2];
// Description is the taxation system's display name.
extern const TEnumEntry kTaxTypeTable[kTaxTypeCount];
// Declared value sets without a reader: QR correction level and alignment.
extern const TEnumEntry kCorrectionLevelTable[4];
extern const TEnumEntry kAlignTable[3];

// The XML text of a value ("" when out of range).
std::string DocTypeText(int value);
std::string ReportTypeText(int value);
// The display name of a taxation system ("" when out of range).
std::string TaxTypeName(int value);
// The bit of a taxation system in the device's SNO mask (tag 1055).
int TaxTypeBit(TTaxType value);

// Equality regardless of ASCII letter case.
bool SameText(std::string_view a, std::string_view b);
// The text without leading and trailing characters up to the blank.
std::string_view TrimBlanks(std::string_view s);

class T_Tag;

// --- T_Attr -----------------------------------------------------------------------

// One attribute as read from an element, or a default standing in for an
// absent one. A value type: name and value are its own, so it stays valid
// however long it is kept. The owner's path, needed only for messages, is
// worked out from the element when asked for; should the document be gone
// by then, the path is left empty rather than read from freed memory.
class T_Attr {
 public:
  T_Attr(std::string ownerPath, std::string name, std::string value, bool isDefault);
  // An attribute of element `owner`.
  T_Attr(const T_Tag& owner, std::string name, std::string value, bool isDefault);

  // Path of the element object the attribute belongs to.
  std::string OwnerPath() const;
  const std::string& Name() const { return name_; }
  // The text exactly as the parser delivered it.
  const std::string& Value() const { return value_; }
  // True when the attribute was absent and this carries the reader's default.
  bool IsDefault() const { return isDefault_; }

  // Typed readers; the raising ones throw EXmlTagError.
  std::string AsString() const { return value_; }
  std::u16string AsWideString() const;
  int64_t AsInteger() const;
  xml::TXmlDateTime AsDateTime() const;
  std::string AsBase64() const;
  TDocType AsDocType() const;            // unknown text: dtNothing, no error
  TReportType AsReportType() const;      // unknown text: rtNothing, no error
  TRawEncoding AsRawEncoding() const;
  TBarCodeTextPos AsBarCodeTextPos() const;
  TBarCodeType AsBarCodeType() const;
  TUnfPosition AsUnfPosition() const;
  TTaxType AsTaxType() const;

 private:
  [[noreturn]] void WrongValue(const char* enumName) const;

  std::shared_ptr<const std::string> ownerPath_;  // a path given as text
  const T_Tag* owner_ = nullptr;                  // or the element it came from,
  std::weak_ptr<const void> ownerAlive_;          // while its document lives
  std::string name_;
  std::string value_;
  bool isDefault_;
};

// --- T_Tag --------------------------------------------------------------------------

// Base of every element object. Objects are neither copied nor moved: their
// children keep a plain pointer to them.
class T_Tag {
 public:
  // From an element (or any node) of a parsed document; parent null for a root.
  T_Tag(xml::TXmlNode node, const T_Tag* parent);
  // A default element: stands for an absent element named `name`.
  T_Tag(std::string_view name, const T_Tag* parent);
  virtual ~T_Tag();
  T_Tag(const T_Tag&) = delete;
  T_Tag& operator=(const T_Tag&) = delete;

  // The element this object was built from; null for a default element.
  xml::TXmlNode Node() const { return node_; }
  // The enclosing element object; null for the root.
  const T_Tag* Parent() const { return parent_; }
  // The element's name (for a default element, the name it would have).
  std::string_view TagName() const { return name_; }
  // The element's text and CDATA joined; empty for a default element.
  const std::string& TagText() const;
  // True for a default element.
  bool IsAbsent() const { return isAbsent_; }
  // The default attribute most recently produced by GetAttr, if any.
  const std::optional<T_Attr>& DefaultAttr() const { return defaultAttr_; }

  // Names from the root down to this object, joined by " ~ ".
  std::string GetPath() const;
  // Alive as long as the tree this object belongs to.
  const std::shared_ptr<const void>& TreeAlive() const { return root_->alive_; }

  // The attribute when present (`value` is its text as FindAttr found it);
  // otherwise raises "<path> - <name> attribute is absent" unless
  // `optional`, in which case a default attribute carrying `defaultText` is
  // produced (and kept in DefaultAttr).
  T_Attr GetAttr(const char* value, std::string_view name, bool optional, std::string_view defaultText) const;

  // The child when present; the default element when `optional`; otherwise
  // raises "<path> ~ <name> tag is absent". `defaultElement` is made on
  // first use.
  template <class T>
  const T& GetChild(const T* child, std::string_view name, std::unique_ptr<T>& defaultElement, bool optional) const {
    if (child) return *child;
    if (!optional) RaiseTagAbsent(name);
    if (!defaultElement) defaultElement = std::make_unique<T>(name, this);
    return *defaultElement;
  }

 protected:
  // The text of attribute `name` inside the parsed document, or null when
  // the element has none. Element objects never outlive their document, and
  // the attribute object is made only when the attribute is read.
  const char* FindAttr(const char* name) const;


 private:
  [[noreturn]] void RaiseTagAbsent(std::string_view name) const;

  // The element's first attributes, taken in one pass on the first look-up:
  // an element is read attribute by attribute, and a pass over the
  // document's list for each would cost far more.
  static constexpr size_t kAttrsKept = 8;
  mutable const char* attrNames_[kAttrsKept];
  mutable const char* attrValues_[kAttrsKept];
  mutable size_t attrCount_ = 0;  // all the element has, kept or not
  mutable bool attrsTaken_ = false;
  xml::TXmlNode node_;
  const T_Tag* parent_;
  const T_Tag* root_;
  std::shared_ptr<const void> alive_;  // held by the root only
  // A default element's own copy of its name; an element of the document
  // names itself with the document's text.
  std::string ownName_;
  std::string_view name_;
  mutable std::optional<std::string> text_;
  mutable std::optional<T_Attr> defaultAttr_;
  bool isAbsent_;
};

// A typed list of element objects in document order (the Tar..._Tag lists).
// Members are owned; their parent is the object owning the list. A list
// collected from the document is built the first time it is looked at, so
// lists nobody reads cost nothing.
template <class T>
class T_TagList {
  using TItems = std::vector<std::unique_ptr<T>>;

 public:
  class const_iterator {
   public:
    explicit const_iterator(typename TItems::const_iterator it) : it_(it) {}
    const T& operator*() const { return **it_; }
    const T* operator->() const { return it_->get(); }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator!=(const const_iterator& o) const { return it_ != o.it_; }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }

   private:
    typename TItems::const_iterator it_;
  };

  int Count() const { return static_cast<int>(Items().size()); }
  bool empty() const { return Items().empty(); }
  size_t size() const { return Items().size(); }
  const T& operator[](size_t i) const { return *Items().at(i); }
  const_iterator begin() const { return const_iterator(Items().begin()); }
  const_iterator end() const { return const_iterator(Items().end()); }
  void Add(std::unique_ptr<T> item) {
    Items();
    items_.push_back(std::move(item));
  }

  // Every direct child element named `name` of `node`, or of its first
  // child element named `container` when one is given, built with `owner`
  // as parent. A null node or an absent container gives an empty list. The
  // names are kept as views: pass literals.
  static T_TagList Collect(xml::TXmlNode node, std::string_view name, const T_Tag* owner) {
    return CollectIn(node, std::string_view(), name, owner);
  }
  static T_TagList CollectIn(xml::TXmlNode node, std::string_view container, std::string_view name,
                             const T_Tag* owner) {
    T_TagList list;
    list.source_ = node;
    list.container_ = container;
    list.name_ = name;
    list.owner_ = owner;
    return list;
  }

 private:
  const TItems& Items() const {
    if constexpr (std::is_constructible_v<T, xml::TXmlNode, const T_Tag*>) {
      if (source_) {
        const xml::TXmlNode from = container_.empty() ? source_ : source_.Child(container_);
        source_ = xml::TXmlNode();
        for (xml::TXmlNode c = from.Child(name_); c; c = c.NextSibling(name_))
          items_.push_back(std::make_unique<T>(c, owner_));
      }
    }
    return items_;
  }

  // What is still to be collected: null once the list is built.
  mutable xml::TXmlNode source_;
  std::string_view container_, name_;
  const T_Tag* owner_ = nullptr;
  mutable TItems items_;
};

// Declares the getter Name(Optional, Default) of an attribute, which returns
// GetAttr on the attribute as the element has it.
#define XELO_TAG_ATTR(Name_)                                                        \
 public:                                                                            \
  T_Attr Name_(bool Optional, std::string_view Default = std::string_view()) const { \
    return GetAttr(FindAttr(#Name_), #Name_, Optional, Default);                    \
  }

// An attribute the element accepts but nothing reads: it stays in the
// element as the host sent it.
#define XELO_TAG_ATTR_KEPT(Name_)

// The object of a single child element, built the first time it is asked
// for (the first direct child with the name; names compared exactly).
template <class T>
class T_ChildSlot {
 public:
  const T* Find(const T_Tag& owner, std::string_view name) const {
    if (!looked_) {
      looked_ = true;
      if (const xml::TXmlNode c = owner.Node().Child(name)) child_ = std::make_unique<T>(c, &owner);
    }
    return child_.get();
  }

 private:
  mutable bool looked_ = false;
  mutable std::unique_ptr<T> child_;
};

// Declares a single child with a default element and its getter
// Name(Optional); Class_ is the child's element class.
#define XELO_TAG_CHILD(Class_, Name_)                                      \
 public:                                                                   \
  const Class_& Name_(bool Optional) const {                               \
    return GetChild(F##Name_.Find(*this, #Name_), #Name_, D##Name_, Optional); \
  }                                                                        \
                                                                           \
 protected:                                                                \
  T_ChildSlot<Class_> F##Name_;                                            \
  mutable std::unique_ptr<Class_> D##Name_;                                \
                                                                           \
 public:

// A single child without a default element: the getter Name() returns the
// object or null when the element is absent.
#define XELO_TAG_CHILD_OPT(Class_, Name_)                                  \
 public:                                                                   \
  const Class_* Name_() const { return F##Name_.Find(*this, #Name_); }     \
                                                                           \
 protected:                                                                \
  T_ChildSlot<Class_> F##Name_;                                            \
                                                                           \
 public:

// A single child the element accepts but nothing reads: it stays in the
// document as the host sent it.
#define XELO_TAG_CHILD_KEPT(Class_, Name_)

// --- loading ------------------------------------------------------------------

// Outcome of loading a host document's text.
enum class TXmlLoadStep { Ok, SyntaxError, RootAbsent, WrongRoot };

// Parses `text` (null counts as empty) into `doc` and checks that the root is
// named `rootName` exactly. On failure sets `error` to "<rootName> xml
// loading syntax error: <parser message>", "<rootName> xml root element is
// absent" or "<rootName> xml root element is not <rootName>"; on success
// clears it.
TXmlLoadStep LoadHostXml(const char* text, std::string_view rootName, xml::TXmlDoc& doc, std::string& error);
