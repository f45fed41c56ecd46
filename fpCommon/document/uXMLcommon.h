#pragma once
// The element framework under every host document: T_Tag (one element),
// T_Attr (one attribute), the typed readers with their error messages and
// the enumeration tables shared by all documents.
//
// An element object is made the first time it is asked for and decides
// nothing else: an attribute is looked up when it is read, and whether it is
// required, its default and its type are decided by the consumer at that
// moment. Missing or malformed values raise EXmlTagError right then. Default
// elements are made the first time one is asked for, so a document costs
// what it contains, not what it could contain.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/uXml.h"
#include "fpCommon/document/uPresence.h"

// The error raised while reading a host document; what() is the message.
class EXmlTagError : public std::runtime_error {
 public:
  explicit EXmlTagError(const std::string& message) : std::runtime_error(message) {}
};

// --- enumerations -------------------------------------------------------------

// Document type (attribute DocType of FiscalDocument); the value is the
// position in the table.
enum TDocType : int {
  dtNothing,
  dtReceipt,
  dtInvoice,
  dtDeletion,
  dtReturnReceipt,
  dtReceiptCopy,
  dtReturn,
  dtReturnDeletion,
  dtCashInOut,
  dtCollectAll,
  dtReport,
  dtCustom,
  dtBill,
  dtCreateOrder,
  dtCorrection,
  dtCloseOrder,
  dtCancelSeat,
  dtPrintLog,
  dtCorrectionReceipt,
  dtCancelOrder,
  dtCancelBill,
  dtCheckMarking,
  dtCorrectionReceipt2,
  dtGetDocumentData,
  dtCancelOrderAsReceipt
};
constexpr int kDocTypeCount = 25;

// Report type (attribute ReportType of Report).
enum TReportType : int {
  rtNothing,
  rtX,
  rtZ,
  rtBriefByDate,
  rtDetailByDate,
  rtBriefByNumber,
  rtLastShift,
  rtByArticul,
  rtZeroCheck,
  rtOFDStatus,
  rtOpenShiftReport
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
enum TTaxType : int {
  ttGeneral,
  ttSimplifiedIncome,
  ttSimplifiedIncomeMinusExpense,
  ttImputedIncome,
  ttAgricultural,
  ttPatent
};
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
// absent one. Returned by value and cheap to copy. Like the element objects,
// an attribute of an element is valid while its document lives: it refers
// to the element (for the path in its messages) and to its text, which is
// the document's text or, for a default, a copy the element keeps for it
// alone, so reading another attribute never changes one already read.
class T_Attr {
 public:
  // Every text given is copied (an attribute that belongs to no element).
  T_Attr(std::string ownerPath, std::string name, std::string value, bool isDefault);
  // An attribute of element `owner`: views its name (a literal) and its
  // text, which must live as long as the element (a zero-terminated text of
  // the document, or `size` bytes the element keeps).
  T_Attr(const T_Tag& owner, std::string_view name, const char* text, bool isDefault = false,
         size_t size = kUnmeasured) noexcept
      : owner_(&owner), name_(name), value_(text), valueSize_(size), isDefault_(isDefault) {}
  T_Attr(const T_Attr& other)
      : owner_(other.owner_),
        name_(other.name_),
        value_(other.value_),
        valueSize_(other.valueSize_),
        isDefault_(other.isDefault_) {
    if (other.own_) CopyOwn(other);
  }
  T_Attr& operator=(const T_Attr& other);
  ~T_Attr() {
    if (own_) DropOwn();
  }

  // Path of the element object the attribute belongs to.
  std::string OwnerPath() const;
  std::string_view Name() const { return name_; }
  // The text exactly as the parser delivered it.
  std::string_view Value() const {
    // A document's text is measured when first asked for: most readers
    // parse it to its end anyway.
    if (valueSize_ == kUnmeasured) valueSize_ = std::char_traits<char>::length(value_);
    return std::string_view(value_, valueSize_);
  }
  // True when the attribute was absent and this carries the reader's default.
  bool IsDefault() const { return isDefault_; }

  // Typed readers; the raising ones throw EXmlTagError.
  std::string AsString() const { return std::string(Value()); }
  std::u16string AsWideString() const;
  int64_t AsInteger() const;
  xml::TXmlDateTime AsDateTime() const;
  std::string AsBase64() const;
  TDocType AsDocType() const;        // unknown text: dtNothing, no error
  TReportType AsReportType() const;  // unknown text: rtNothing, no error
  TRawEncoding AsRawEncoding() const;
  TBarCodeTextPos AsBarCodeTextPos() const;
  TBarCodeType AsBarCodeType() const;
  TUnfPosition AsUnfPosition() const;
  TTaxType AsTaxType() const;

  static constexpr size_t kUnmeasured = static_cast<size_t>(-1);

 private:
  [[noreturn]] void WrongValue(const char* enumName) const;

  [[noreturn]] void Raise(const std::string& what) const;

  // The texts of an attribute made from texts alone.
  struct TOwnTexts {
    std::string OwnerPath, Name, Value;
  };
  // Takes a copy of other's own texts and views them.
  void CopyOwn(const T_Attr& other);
  void DropOwn();

  const T_Tag* owner_ = nullptr;  // the element it came from, or null
  std::string_view name_;         // a literal, or own_->Name
  const char* value_ = "";        // see the constructors, or own_->Value
  mutable size_t valueSize_ = kUnmeasured;
  TOwnTexts* own_ = nullptr;
  bool isDefault_ = false;
};

// --- T_Tag --------------------------------------------------------------------------

// The storage of one document's element objects. They are made one after
// another while the document is read and all go with it, so they are carved
// out of large blocks and destroyed in one sweep, newest first, instead of
// each costing an allocation and a release of its own.
class T_TagArena {
 public:
  T_TagArena();
  ~T_TagArena();
  T_TagArena(const T_TagArena&) = delete;
  T_TagArena& operator=(const T_TagArena&) = delete;

  // An object destroyed with the arena.
  template <class T, class... TArgs>
  T* Make(TArgs&&... args) {
    void* at = Allocate(kHeaderSize + sizeof(T));
    T* made = new (static_cast<char*>(at) + kHeaderSize) T(std::forward<TArgs>(args)...);
    auto* h = static_cast<THeader*>(at);
    h->Destroy = [](THeader* self) { reinterpret_cast<T*>(reinterpret_cast<char*>(self) + kHeaderSize)->~T(); };
    h->Prev = last_;
    last_ = h;
    return made;
  }
  // Releases the blocks kept for the next document (the library's end).
  static void ReleaseParked();

  // Room for `count` pointers, released with the arena.
  template <class T>
  T** Pointers(size_t count) {
    return static_cast<T**>(Allocate(count * sizeof(T*)));
  }
  // Room for `count` plain objects (nothing to destroy), released with the
  // arena; the memory is not initialised.
  template <class T>
  T* Plain(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    return static_cast<T*>(Allocate(count * sizeof(T)));
  }

 private:
  struct THeader {
    void (*Destroy)(THeader*);
    THeader* Prev;
  };
  static constexpr size_t kHeaderSize = (sizeof(THeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                        alignof(std::max_align_t);
  struct TBlock {
    TBlock* Prev;
    size_t Size;
  };
  static void FreeChain(TBlock* b);
  static constexpr size_t kBlockHeader = kHeaderSize;

  void* Allocate(size_t size);

  THeader* last_ = nullptr;  // the newest object
  TBlock* block_ = nullptr;  // the block being filled, then the earlier ones
  char* free_ = nullptr;     // the unused part of the block being filled
  size_t left_ = 0;
  TBlock* spare_ = nullptr;  // blocks of an earlier document, smallest first
  size_t nextSize_ = 8192;
};

// Base of every element object. Objects are neither copied nor moved: their
// children keep a plain pointer to them. The objects below a root live in
// the root's arena.
class T_Tag {
 public:
  // From an element (or any node) of a parsed document; parent null for a root.
  T_Tag(xml::TXmlNode node, const T_Tag* parent);
  // A default element: stands for an absent element named `name` (a
  // literal: the object keeps a view of it).
  T_Tag(std::string_view name, const T_Tag* parent);
  virtual ~T_Tag();
  T_Tag(const T_Tag&) = delete;
  T_Tag& operator=(const T_Tag&) = delete;

  // The element this object was built from; null for a default element.
  xml::TXmlNode Node() const { return node_; }
  // The enclosing element object; null for the root.
  const T_Tag* Parent() const { return parent_; }
  // The element's name (for a default element, the name it would have).
  std::string_view TagName() const {
    // A document element's name is looked up when first asked for.
    if (name_.data() == nullptr) name_ = node_.NameText();
    return name_;
  }
  // The element's text and CDATA joined; empty for a default element.
  const std::string& TagText() const;
  // True for a default element.
  bool IsAbsent() const { return isAbsent_; }
  // The default attribute most recently produced by GetAttr; null when none.
  const T_Attr* DefaultAttr() const { return defaultAttr_; }
  // Where the objects of this element's document live.
  T_TagArena& Arena() const { return *arena_; }

  // Names from the root down to this object, joined by " ~ ".
  std::string GetPath() const;

  // The attribute when present (`value` is its text as FindAttr found it);
  // otherwise raises "<path> - <name> attribute is absent" when
  // required; an optional one yields a default attribute carrying `defaultText` is
  // produced (and kept in DefaultAttr).
  T_Attr GetAttr(const char* value, std::string_view name, TPresence presence, std::string_view defaultText) const {
    if (value) return T_Attr(*this, name, value);
    return GetDefaultAttr(name, presence, defaultText);
  }

  // The child when present; the default element when `optional`; otherwise
  // raises "<path> ~ <name> tag is absent". `defaultElement` is made on
  // first use.
  // `name` must outlive the document (a literal).
  template <class T>
  const T& GetChild(const T* child, std::string_view name, T*& defaultElement, TPresence presence) const {
    if (child) return *child;
    if (presence == kRequired) RaiseTagAbsent(name);
    if (!defaultElement) defaultElement = arena_->Make<T>(name, this);
    return *defaultElement;
  }

 protected:
  // The text of attribute `name` inside the parsed document, or null when
  // the element has none. Element objects never outlive their document, and
  // the attribute object is made only when the attribute is read.
  const char* FindAttr(const char* name) const {
    if (!attrs_) return FindAttrUntaken(name);
    for (uint32_t i = 0; i < keptAttrs_; ++i)
      if (xml::SameName(attrs_[i], name)) return attrs_[keptAttrs_ + i];
    // Not among the kept ones: the first match, if any, lies beyond them.
    return moreAttrs_ ? node_.AttrValue(name) : nullptr;
  }

 private:
  [[noreturn]] void RaiseTagAbsent(std::string_view name) const;
  T_Attr GetDefaultAttr(std::string_view name, TPresence presence, std::string_view defaultText) const;
  // A look-up before the attributes are taken in: the first one searches
  // the document's list, the second takes them in.
  const char* FindAttrUntaken(const char* name) const;

  // The element's attributes (names, then values), taken into the arena in
  // one pass at the second look-up: an element read attribute by attribute
  // then costs one pass over the document's list instead of one per
  // attribute, and an element read once costs no copy.
  static constexpr uint32_t kAttrsKept = 16;
  mutable const char** attrs_ = nullptr;
  mutable uint32_t keptAttrs_ = 0;     // how many attrs_ holds
  mutable bool moreAttrs_ = false;     // the element has more than that
  mutable bool searchedOnce_ = false;  // a first look-up was made

  xml::TXmlNode node_;
  const T_Tag* parent_;
  // The document's text (null until asked for), or for a default element
  // the name it was given.
  mutable std::string_view name_;
  std::unique_ptr<T_TagArena> ownArena_;  // a root's
  T_TagArena* arena_;
  mutable std::string* text_ = nullptr;    // made when asked for
  mutable T_Attr* defaultAttr_ = nullptr;  // made on the first default
  bool isAbsent_;
};

// A typed list of element objects in document order (the Tar..._Tag lists).
// Members are owned; their parent is the object owning the list. A list
// collected from the document is built the first time it is looked at, so
// lists nobody reads cost nothing.
template <class T>
class T_TagList {
 public:
  class const_iterator {
   public:
    explicit const_iterator(T* const* it) : it_(it) {}
    const T& operator*() const { return **it_; }
    const T* operator->() const { return *it_; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator!=(const const_iterator& o) const { return it_ != o.it_; }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }

   private:
    T* const* it_;
  };

  T_TagList() = default;
  T_TagList(T_TagList&&) noexcept = default;
  T_TagList& operator=(T_TagList&&) noexcept = default;

  int Count() const { return static_cast<int>(size()); }
  bool empty() const { return size() == 0; }
  size_t size() const {
    Build();
    return count_;
  }
  const T& operator[](size_t i) const {
    if (i >= size()) throw std::out_of_range("element list index");
    return *items_[i];
  }
  const_iterator begin() const {
    Build();
    return const_iterator(items_);
  }
  const_iterator end() const {
    Build();
    return const_iterator(items_ + count_);
  }
  // Appends an object the list then owns.
  void Add(std::unique_ptr<T> item) {
    Build();
    if (!added_) {
      added_ = std::make_unique<TAdded>();
      for (size_t i = 0; i < count_; ++i) added_->Pointers.push_back(items_[i]);
    }
    added_->Pointers.push_back(item.get());
    added_->Owned.push_back(std::move(item));
    items_ = added_->Pointers.data();
    count_ = added_->Pointers.size();
  }

  // Every direct child element named `name` of `node`, or of its first
  // child element named `container` when one is given, built with `owner`
  // as parent in the owner's arena. A null node or an absent container
  // gives an empty list. The names must outlive the list (literals).
  static T_TagList Collect(xml::TXmlNode node, const char* name, const T_Tag* owner) {
    return CollectIn(node, nullptr, name, owner);
  }
  static T_TagList CollectIn(xml::TXmlNode node, const char* container, const char* name, const T_Tag* owner) {
    T_TagList list;
    list.source_ = node;
    list.container_ = container;
    list.name_ = name;
    list.owner_ = owner;
    return list;
  }

 private:
  struct TAdded {
    std::vector<std::unique_ptr<T>> Owned;
    std::vector<T*> Pointers;
  };

  void Build() const {
    if constexpr (std::is_constructible_v<T, xml::TXmlNode, const T_Tag*>) {
      if (!source_) return;
      const xml::TXmlNode from = container_ ? source_.Child(container_) : source_;
      source_ = xml::TXmlNode();
      // One pass: the objects are made as their elements are met, their
      // pointers gathered on the stack while few.
      T_TagArena& arena = owner_->Arena();
      constexpr size_t kOnStack = 32;
      T* first[kOnStack];
      std::vector<T*> more;
      size_t n = 0;
      for (xml::TXmlNode c = from.Child(name_); c; c = c.NextSibling(name_), ++n) {
        T* made = arena.template Make<T>(c, owner_);
        if (n < kOnStack)
          first[n] = made;
        else
          more.push_back(made);
      }
      if (n == 0) return;
      items_ = arena.template Pointers<T>(n);
      for (size_t i = 0; i < n; ++i) items_[i] = i < kOnStack ? first[i] : more[i - kOnStack];
      count_ = n;
    }
  }

  // What is still to be collected: null once the list is built.
  mutable xml::TXmlNode source_;
  const char* container_ = nullptr;
  const char* name_ = nullptr;
  const T_Tag* owner_ = nullptr;
  mutable T** items_ = nullptr;
  mutable size_t count_ = 0;
  std::unique_ptr<TAdded> added_;  // what Add gave
};

// Declares the getter Name(Presence, Default) of an attribute, which returns
// GetAttr on the attribute as the element has it.
#define XELO_TAG_ATTR(Name_)                                                                           \
 public:                                                                                               \
  T_Attr Name_(TPresence Presence, std::string_view Default = std::string_view()) const {              \
    return GetAttr(FindAttr(#Name_), std::string_view(#Name_, sizeof(#Name_) - 1), Presence, Default); \
  }

// An attribute the element accepts but nothing reads: it stays in the
// element as the host sent it.
#define XELO_TAG_ATTR_KEPT(Name_)

// The object of a single child element, built the first time it is asked
// for (the first direct child with the name; names compared exactly).
template <class T>
class T_ChildSlot {
 public:
  const T* Find(const T_Tag& owner, const char* name) const {
    if (!looked_) {
      looked_ = true;
      if (const xml::TXmlNode c = owner.Node().Child(name)) child_ = owner.Arena().Make<T>(c, &owner);
    }
    return child_;
  }

 private:
  mutable bool looked_ = false;
  mutable const T* child_ = nullptr;
};

// Declares a single child with a default element and its getter
// Name(Presence); Class_ is the child's element class.
#define XELO_TAG_CHILD(Class_, Name_)                                          \
 public:                                                                       \
  const Class_& Name_(TPresence Presence) const {                              \
    return GetChild(F##Name_.Find(*this, #Name_), #Name_, D##Name_, Presence); \
  }                                                                            \
                                                                               \
 protected:                                                                    \
  T_ChildSlot<Class_> F##Name_;                                                \
  mutable Class_* D##Name_ = nullptr;                                          \
                                                                               \
 public:

// A single child without a default element: the getter Name() returns the
// object or null when the element is absent.
#define XELO_TAG_CHILD_OPT(Class_, Name_)                              \
 public:                                                               \
  const Class_* Name_() const { return F##Name_.Find(*this, #Name_); } \
                                                                       \
 protected:                                                            \
  T_ChildSlot<Class_> F##Name_;                                        \
                                                                       \
 public:

// A single child the element accepts but nothing reads: it stays in the
// document as the host sent it.
#define XELO_TAG_CHILD_KEPT(Class_, Name_)

// --- loading ------------------------------------------------------------------

// Bytes no host text may carry: the register's packet link gives them a
// meaning (STX, ETX, ENQ, ACK and the field separator FS), so one inside a
// name would end its field, or the whole request, where the host did not
// mean it to. Tab, line breaks and GS (inside marking codes) are data. The
// link owns its set; the protocol, which sees both, holds the two equal.
inline constexpr std::string_view kHostTextRefusedBytes("\x02\x03\x05\x06\x1C", 5);
// Position of the first reserved byte in `text`; npos when there is none.
size_t FindLinkReservedByte(std::string_view text);

// Outcome of loading a host document's text.
enum class TXmlLoadStep { Ok, SyntaxError, RootAbsent, WrongRoot, ReservedByte };

// Parses `text` (null counts as empty) into `doc` and checks that the root is
// named `rootName` exactly. On failure sets `error` to "<rootName> xml
// loading syntax error: <parser message>", "<rootName> xml root element is
// absent" or "<rootName> xml root element is not <rootName>"; on success
// clears it. A document with a root of that name whose attribute or text
// (or a Base64 payload the driver decodes: a MarkingData Value, a RawBlock
// in Base64) carries a byte of kHostTextRefusedBytes is refused with a message
// naming the element and the attribute.
// When given, `unprintable` gets, for a document that loads, the warning
// naming the first attribute or text with characters that code page 866 (the
// register's) has no place for, which are printed as '?'; "" when none.
TXmlLoadStep LoadHostXml(const char* text, std::string_view rootName, xml::TXmlDoc& doc, std::string& error,
                         std::string* unprintable = nullptr);
