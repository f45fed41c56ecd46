#include "fpCommon/document/uXMLcommon.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>

#include "common/uTextCase.h"
#include "platform/pfCodePage.h"
#include "platform/pfLibrary.h"

const TEnumEntry kDocTypeTable[kDocTypeCount] = {
    {"Nothing", ""},
    {"Receipt", "Фискальный чек продажи"},
    {"Invoice", "Фискальный чек как счет-фактура"},
    {"Deletion", "Удаление чека"},
    {"ReturnReceipt", "Возврат по чеку"},
    {"ReceiptCopy", "Копия чека"},
    {"Return", "Чек возврата"},
    {"ReturnDeletion", "Чек возврата по чеку"},
    {"CashInOut", "Внесение/инкассация денег"},
    {"CollectAll", "Изъятие всех денег за смену"},
    {"Report", "Отчёты (X, Z, специальные)"},
    {"Custom", "Custom"},
    {"Bill", "Счёт"},
    {"CreateOrder", "Открытие заказа"},
    {"Correction", "Изменение количества товара в созданном заказе"},
    {"CloseOrder", "Закрытие пустого заказа"},
    {"CancelSeat", "Превращение заказа на место в общий заказ"},
    {"PrintLog", "Логгирование"},
    {"CorrectionReceipt", "Чек коррекции"},
    {"CancelOrder", "Отмена заказа"},
    {"CancelBill", "Отмена счета/пречека"},
    {"CheckMarking", "Проверка обязательной маркировки"},
    {"CorrectionReceipt2", "Чек коррекции по ФФД 1.1+"},
    {"GetDocumentData", "Получение фискальных данных"},
    {"CancelOrderAsReceipt", "Отмена заказа как чек"},
};

const TEnumEntry kReportTypeTable[kReportTypeCount] = {
    {"Nothing", ""},         {"X", ""},         {"Z", ""},         {"BriefByDate", ""}, {"DetailByDate", ""},
    {"BriefByNumber", ""},   {"LastShift", ""}, {"ByArticul", ""}, {"ZeroCheck", ""},   {"OFDStatus", ""},
    {"OpenShiftReport", ""},
};

const TEnumEntry kRawEncodingTable[2] = {{"No", ""}, {"Base64", ""}};
const TEnumEntry kBarCodeTextPosTable[4] = {{"No", ""}, {"Top", ""}, {"Bottom", ""}, {"Top&Bottom", ""}};
const TEnumEntry kBarCodeTypeTable[4] = {{"EAN-13", ""}, {"Code-128", ""}, {"Code-39", ""}, {"QRCode", ""}};
const TEnumEntry kUnfPositionTable[2] = {{"Before", ""}, {"After", ""}};

const TEnumEntry kTaxTypeTable[kTaxTypeCount] = {
    {"0", "Общая"},
    {"1", "Упрощенная Доход"},
    {"2", "Упрощенная Доход минус Расход"},
    {"3", "Единый налог на вмененный доход"},
    {"4", "Единый сельскохозяйственный налог"},
    {"5", "Патентная система налогообложения"},
};

const TEnumEntry kCorrectionLevelTable[4] = {{"7%", ""}, {"15%", ""}, {"25%", ""}, {"30%", ""}};
const TEnumEntry kAlignTable[3] = {{"Center", ""}, {"Left", ""}, {"Right", ""}};

namespace {

// Position of the first table text equal to `text`, or -1.
template <size_t N>
int FindExact(const TEnumEntry (&table)[N], std::string_view text) {
  for (size_t i = 0; i < N; ++i)
    if (text == table[i].Text) return static_cast<int>(i);
  return -1;
}

template <size_t N>
std::string TextAt(const TEnumEntry (&table)[N], int value) {
  return value >= 0 && static_cast<size_t>(value) < N ? table[value].Text : "";
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) { return EqualNoCase(a, b); }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string DocTypeText(int value) { return TextAt(kDocTypeTable, value); }
std::string ReportTypeText(int value) { return TextAt(kReportTypeTable, value); }
std::string TaxTypeName(int value) {
  return value >= 0 && value < kTaxTypeCount ? kTaxTypeTable[value].Description : "";
}
// The bit number equals the value for every taxation system.
int TaxTypeBit(TTaxType value) { return static_cast<int>(value); }

// --- T_Attr -----------------------------------------------------------------

T_Attr::T_Attr(std::string ownerPath, std::string name, std::string value, bool isDefault)
    : own_(new TOwnTexts{std::move(ownerPath), std::move(name), std::move(value)}), isDefault_(isDefault) {
  name_ = own_->Name;
  value_ = own_->Value.c_str();
  valueSize_ = own_->Value.size();
}

void T_Attr::CopyOwn(const T_Attr& other) {
  own_ = new TOwnTexts(*other.own_);
  name_ = own_->Name;
  value_ = own_->Value.c_str();
  valueSize_ = own_->Value.size();
}

void T_Attr::DropOwn() {
  delete own_;
  own_ = nullptr;
}

T_Attr& T_Attr::operator=(const T_Attr& other) {
  if (this == &other) return *this;
  if (own_) DropOwn();
  owner_ = other.owner_;
  name_ = other.name_;
  value_ = other.value_;
  valueSize_ = other.valueSize_;
  isDefault_ = other.isDefault_;
  if (other.own_) CopyOwn(other);
  return *this;
}

std::string T_Attr::OwnerPath() const {
  if (owner_) return owner_->GetPath();
  return own_ ? own_->OwnerPath : std::string();
}

void T_Attr::Raise(const std::string& what) const {
  throw EXmlTagError(OwnerPath() + " - " + std::string(name_) + " value \"" + std::string(Value()) + "\" " + what);
}

std::u16string T_Attr::AsWideString() const { return pf::Utf8ToUtf16(Value()); }

namespace {

// A decimal integer with an optional sign filling the whole text; `more`
// tells whether a position is still inside the text. A leading '+' counts,
// but not alone and not before a '-'.
template <class TMore>
bool ReadInteger(const char* p, TMore more, int64_t& out) {
  if (more(p) && *p == '+' && more(p + 1) && p[1] != '-') ++p;
  const bool negative = more(p) && *p == '-';
  if (negative) ++p;
  const auto digit = [&more](const char* q) { return more(q) && static_cast<unsigned char>(*q - '0') <= 9; };
  // Up to 18 digits cannot overflow; only a longer run is checked step by step.
  uint64_t v = 0;
  const char* const digits = p;
  for (; digit(p) && p - digits < 18; ++p) v = v * 10 + static_cast<uint64_t>(*p - '0');
  if (digit(p)) {
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; digit(p); ++p) {
      const auto d = static_cast<uint64_t>(*p - '0');
      if (v > (limit - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  if (p == digits || more(p)) return false;
  out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace

int64_t T_Attr::AsInteger() const {
  int64_t v = 0;
  // A document's text is read up to its terminating zero without being
  // measured first; a measured text up to its size.
  const bool ok = valueSize_ == kUnmeasured
                      ? ReadInteger(
                            value_, [](const char* q) { return *q != '\0'; }, v)
                      : ReadInteger(
                            value_, [end = value_ + valueSize_](const char* q) { return q != end; }, v);
  if (!ok) Raise("is not integer");
  return v;
}

xml::TXmlDateTime T_Attr::AsDateTime() const {
  xml::TXmlDateTime dt;
  std::string reason;
  if (!xml::ParseXmlDateTime(Value(), dt, &reason)) Raise("is not DateTime: " + reason);
  return dt;
}

void T_Attr::WrongValue(const char* enumName) const { Raise(std::string("is wrong ") + enumName + " value"); }

std::string T_Attr::AsBase64() const {
  std::string out;
  if (!xml::Base64Decode(Value(), out)) WrongValue("Base64");
  return out;
}

TDocType T_Attr::AsDocType() const {
  const int i = FindExact(kDocTypeTable, Value());
  return i < 0 ? dtNothing : static_cast<TDocType>(i);
}

TReportType T_Attr::AsReportType() const {
  const int i = FindExact(kReportTypeTable, Value());
  return i < 0 ? rtNothing : static_cast<TReportType>(i);
}

TRawEncoding T_Attr::AsRawEncoding() const {
  const int i = FindExact(kRawEncodingTable, Value());
  if (i < 0) WrongValue("RawEncoding");
  return static_cast<TRawEncoding>(i);
}

TBarCodeTextPos T_Attr::AsBarCodeTextPos() const {
  const int i = FindExact(kBarCodeTextPosTable, Value());
  if (i < 0) WrongValue("BarCodeTextPos");
  return static_cast<TBarCodeTextPos>(i);
}

TBarCodeType T_Attr::AsBarCodeType() const {
  const int i = FindExact(kBarCodeTypeTable, Value());
  if (i < 0) WrongValue("BarCodeType");
  return static_cast<TBarCodeType>(i);
}

TUnfPosition T_Attr::AsUnfPosition() const {
  const int i = FindExact(kUnfPositionTable, Value());
  if (i < 0) WrongValue("UnfPosition");
  return static_cast<TUnfPosition>(i);
}

TTaxType T_Attr::AsTaxType() const {
  for (int i = 0; i < kTaxTypeCount; ++i)
    if (SameText(Value(), kTaxTypeTable[i].Text)) return static_cast<TTaxType>(i);
  WrongValue("TaxType");
}

// --- T_TagArena -------------------------------------------------------------

namespace {

// The blocks of the last document that went, kept for the next one: the
// memory stays mapped instead of being handed back to the system and
// faulted in again page by page. One slot for the whole library, taken and
// given back with a single atomic exchange, so documents on different
// instances never wait for each other.
std::atomic<void*> gParkedBlocks{nullptr};
constexpr size_t kParkedLimit = 4 * 1024 * 1024;

struct TParkedBlocksRelease {
  ~TParkedBlocksRelease() {
    // At the end of the process another thread may have been stopped inside
    // the allocator; the system takes the memory back anyway.
    if (pf::LibraryFinalization() != pf::TFinalization::ProcessExit) T_TagArena::ReleaseParked();
  }
} gParkedBlocksRelease;

}  // namespace

T_TagArena::T_TagArena() : spare_(static_cast<TBlock*>(gParkedBlocks.exchange(nullptr))) {}

T_TagArena::~T_TagArena() {
  for (THeader* h = last_; h;) {
    THeader* prev = h->Prev;
    h->Destroy(h);
    h = prev;
  }
  // The used blocks, newest first, go in front of the spare ones oldest
  // first, the order the next document asks for them; what is beyond the
  // limit is released.
  TBlock* chain = spare_;
  while (block_) {
    TBlock* prev = block_->Prev;
    block_->Prev = chain;
    chain = block_;
    block_ = prev;
  }
  size_t kept = 0;
  TBlock** link = &chain;
  while (*link && kept + (*link)->Size <= kParkedLimit) {
    kept += (*link)->Size;
    link = &(*link)->Prev;
  }
  FreeChain(*link);
  *link = nullptr;
  void* empty = nullptr;
  if (!gParkedBlocks.compare_exchange_strong(empty, chain)) FreeChain(chain);
}

void T_TagArena::FreeChain(TBlock* b) {
  while (b) {
    TBlock* prev = b->Prev;
    ::operator delete(b);
    b = prev;
  }
}

void T_TagArena::ReleaseParked() { FreeChain(static_cast<TBlock*>(gParkedBlocks.exchange(nullptr))); }

void* T_TagArena::Allocate(size_t size) {
  constexpr size_t kAlign = alignof(std::max_align_t);
  size = (size + kAlign - 1) / kAlign * kAlign;
  if (size > left_) {
    // Blocks double up to a limit; an object larger than that gets a block
    // of its own.
    const size_t room = std::max(nextSize_, size + kBlockHeader);
    nextSize_ = std::min<size_t>(nextSize_ * 2, 256 * 1024);
    TBlock* b;
    if (spare_ && spare_->Size >= size + kBlockHeader) {
      b = spare_;
      spare_ = spare_->Prev;
    } else {
      b = static_cast<TBlock*>(::operator new(room));
      b->Size = room;
    }
    b->Prev = block_;
    block_ = b;
    free_ = reinterpret_cast<char*>(b) + kBlockHeader;
    left_ = b->Size - kBlockHeader;
  }
  void* at = free_;
  free_ += size;
  left_ -= size;
  return at;
}

// --- T_Tag ------------------------------------------------------------------

T_Tag::T_Tag(xml::TXmlNode node, const T_Tag* parent)
    : node_(node),
      parent_(parent),
      ownArena_(parent ? nullptr : std::make_unique<T_TagArena>()),
      arena_(parent ? parent->arena_ : ownArena_.get()),
      isAbsent_(false) {}

T_Tag::T_Tag(std::string_view name, const T_Tag* parent)
    : parent_(parent),
      name_(name),
      ownArena_(parent ? nullptr : std::make_unique<T_TagArena>()),
      arena_(parent ? parent->arena_ : ownArena_.get()),
      isAbsent_(true) {}

const std::string& T_Tag::TagText() const {
  if (!text_) text_ = arena_->Make<std::string>(node_.Text());
  return *text_;
}

T_Tag::~T_Tag() = default;

std::string T_Tag::GetPath() const {
  // Names collected leaf first, then joined from the root.
  const T_Tag* chain[64];
  size_t n = 0, size = 0;
  for (const T_Tag* t = this; t; t = t->parent_) {
    if (n == std::size(chain)) break;  // deeper than any document goes
    chain[n++] = t;
    size += t->TagName().size() + 3;
  }
  std::string path;
  path.reserve(size);
  while (n > 0) {
    path += chain[--n]->TagName();
    if (n > 0) path += " ~ ";
  }
  return path;
}

const char* T_Tag::FindAttrUntaken(const char* name) const {
  if (!searchedOnce_) {
    searchedOnce_ = true;
    return node_.AttrValue(name);
  }
  const char* names[kAttrsKept];
  const char* values[kAttrsKept];
  const size_t count = node_.AttrTexts(names, values, kAttrsKept);
  keptAttrs_ = static_cast<uint32_t>(std::min<size_t>(count, kAttrsKept));
  moreAttrs_ = count > kAttrsKept;
  attrs_ = arena_->Pointers<const char>(2 * keptAttrs_ + 1);
  std::copy(names, names + keptAttrs_, attrs_);
  std::copy(values, values + keptAttrs_, attrs_ + keptAttrs_);
  return FindAttr(name);
}

T_Attr T_Tag::GetDefaultAttr(std::string_view name, TPresence presence, std::string_view defaultText) const {
  if (presence == kRequired) throw EXmlTagError(GetPath() + " - " + std::string(name) + " attribute is absent");
  // Each default gets its own copy of the text: an attribute read earlier
  // keeps its value whatever is read after it.
  char* text = arena_->Plain<char>(defaultText.size() + 1);
  std::copy(defaultText.begin(), defaultText.end(), text);
  text[defaultText.size()] = '\0';
  const T_Attr made(*this, name, text, true, defaultText.size());
  if (defaultAttr_)
    *defaultAttr_ = made;
  else
    defaultAttr_ = arena_->Make<T_Attr>(made);
  return made;
}

void T_Tag::RaiseTagAbsent(std::string_view name) const {
  throw EXmlTagError(GetPath() + " ~ " + std::string(name) + " tag is absent");
}

size_t FindLinkReservedByte(std::string_view text) {
  // Every attribute and text of a host document goes through here: one pass,
  // the set looked at only for the rare control byte.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && kHostTextRefusedBytes.find(static_cast<char>(c)) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

namespace {

// Element names from the document element down to `element`, joined by " ~ ".
std::string DomPath(xml::TXmlNode element) {
  std::vector<const char*> names;
  for (xml::TXmlNode n = element; n.IsElement(); n = n.Parent()) names.push_back(n.NameText());
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += " ~ ";
    path += *it;
  }
  return path;
}

// The refusal of a text (`where` names it) holding a reserved byte; "" when
// it holds none.
std::string ReservedByteRefusal(std::string_view text, const std::function<std::string()>& where) {
  const size_t at = FindLinkReservedByte(text);
  if (at == std::string_view::npos) return std::string();
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[at]));
  return where() + " holds the byte " + byte + ", which the register's link reserves for its framing";
}

// The same for the bytes a Base64 text decodes to; a text that is not Base64
// is left to the reader that decodes it.
std::string DecodedReservedByteRefusal(std::string_view base64, const std::function<std::string()>& where) {
  std::string bytes;
  if (!xml::Base64Decode(base64, bytes)) return std::string();
  return ReservedByteRefusal(bytes, [&] { return where() + " (decoded from Base64)"; });
}

// True when some character of the text has no place in code page 866.
bool LosesCharactersIn866(const char* text) {
  const std::string_view t(text);
  const std::string sent = pf::Utf8ToCodePage(t, 866);
  return std::count(sent.begin(), sent.end(), '?') > std::count(t.begin(), t.end(), '?');
}

// What a host text holds, found in one pass: a control byte (one the link
// may reserve) and a character that is neither ASCII nor one of the Russian
// letters А..я, Ё, ё (one code page 866 may lack). Only a text with either
// needs a closer look; nearly every host text has neither.
struct TTextBytes {
  bool Control = false;
  bool Other = false;
};
TTextBytes ScanText(const char* text) {
  TTextBytes r;
  for (auto p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x80) continue;
    if (c < 0x20) {
      r.Control = true;
      continue;
    }
    const unsigned char next = p[1];  // the terminating zero at worst
    if ((c == 0xD0 && ((next >= 0x90 && next <= 0xBF) || next == 0x81)) ||
        (c == 0xD1 && ((next >= 0x80 && next <= 0x8F) || next == 0x91))) {
      ++p;
      continue;
    }
    r.Other = true;
  }
  return r;
}

// Every attribute and text of the document, and the Base64 payloads the
// driver decodes, checked for reserved bytes; the first found is refused.
// `unprintable` gets the name of the first text code page 866 cannot carry.
std::string RefuseReservedBytes(xml::TXmlNode root, std::string& unprintable) {
  // Attribute texts of one element; an element with more is read through
  // the list.
  constexpr size_t kAttrs = 32;
  const char* names[kAttrs];
  const char* values[kAttrs];
  std::vector<std::pair<const char*, const char*>> many;
  // A walk without recursion: a document nested deeply costs no stack.
  for (xml::TXmlNode n = root; n;) {
    std::string refusal;
    if (n.IsElement()) {
      size_t count = n.AttrTexts(names, values, kAttrs);
      const bool listed = count > kAttrs;
      if (listed) {
        many = n.AttrList();
        count = many.size();
      }
      for (size_t i = 0; i < count; ++i) {
        const char* name = listed ? many[i].first : names[i];
        const char* value = listed ? many[i].second : values[i];
        const TTextBytes bytes = ScanText(value);
        if (bytes.Control) {
          refusal = ReservedByteRefusal(value, [&] { return DomPath(n) + " - " + name + " value"; });
          if (!refusal.empty()) return refusal;
        }
        if (bytes.Other && unprintable.empty() && LosesCharactersIn866(value)) unprintable = DomPath(n) + " - " + name;
      }
      if (xml::SameName(n.NameText(), "MarkingData")) {
        if (const char* code = n.AttrValue("Value"))
          refusal = DecodedReservedByteRefusal(code, [&] { return DomPath(n) + " - Value"; });
      } else if (xml::SameName(n.NameText(), "RawBlock")) {
        const char* encoding = n.AttrValue("Encoding");
        if (encoding && xml::SameName(encoding, "Base64"))
          refusal = DecodedReservedByteRefusal(n.Text(), [&] { return DomPath(n) + " text"; });
      }
    } else if (n.IsText()) {
      const TTextBytes bytes = ScanText(n.ValueText());
      if (bytes.Control) refusal = ReservedByteRefusal(n.ValueText(), [&] { return DomPath(n.Parent()) + " text"; });
      if (bytes.Other && unprintable.empty() && LosesCharactersIn866(n.ValueText()))
        unprintable = DomPath(n.Parent()) + " text";
    }
    if (!refusal.empty()) return refusal;
    xml::TXmlNode next = n.IsElement() ? n.FirstChild() : xml::TXmlNode();
    while (!next && !(n == root)) {
      next = n.NextNode();
      if (!next) n = n.Parent();
    }
    n = next;
  }
  return std::string();
}

}  // namespace

TXmlLoadStep LoadHostXml(const char* text, std::string_view rootName, xml::TXmlDoc& doc, std::string& error,
                         std::string* unprintable) {
  error.clear();
  if (unprintable) unprintable->clear();
  const std::string name(rootName);
  const std::string parseError = doc.Parse(text ? std::string_view(text) : std::string_view(), true);
  if (!parseError.empty()) {
    error = name + " xml loading syntax error: " + parseError;
    return TXmlLoadStep::SyntaxError;
  }
  if (!doc.Root()) {
    error = name + " xml root element is absent";
    return TXmlLoadStep::RootAbsent;
  }
  if (doc.Root().Name() != rootName) {
    error = name + " xml root element is not " + name;
    return TXmlLoadStep::WrongRoot;
  }
  std::string lost;
  error = RefuseReservedBytes(doc.Root(), lost);
  if (!error.empty()) return TXmlLoadStep::ReservedByte;
  if (unprintable && !lost.empty())
    *unprintable = "Characters that code page 866 has no place for are printed as '?' (first in " + lost + ")";
  return TXmlLoadStep::Ok;
}
