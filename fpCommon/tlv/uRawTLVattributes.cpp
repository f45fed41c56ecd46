/*
 * Reads FFD attributes from XML into a tree of TTLVtag objects and encodes that tree as binary
 * TLV. ReadRawTLV creates the root and Fill adds the elements below it, keeping each value as the
 * text it came with. Values are parsed when a reader or Encode asks for them, so a bad Id fails
 * while loading but a bad value fails later. Encode walks down the tree and wraps each child's
 * bytes with TlvRecord.
 */
#include "fpCommon/tlv/uRawTLVattributes.h"

#include <array>
#include <limits>

#include "common/uCommon.h"
#include "common/uTextCase.h"

namespace {

// The order must match TTLVKind, because KindOfElement stores the index found here as the kind
// that Encode switches on.
constexpr std::array<const char*, 7> kKindNames = {"TLVSTR", "TLVU08", "TLVU16", "TLVU32", "TLVTIME", "STLV", "TLVBIN"};

// FFD structures nest two or three levels; the cap keeps a hostile document
// from exhausting the stack in the recursive walks below.
constexpr int kMaxDepth = 32;

std::string TagText(int32_t tag) { return "TLV tag " + std::to_string(tag); }

int KindOfElement(std::string_view name) {
  for (size_t k = 0; k < kKindNames.size(); ++k)
    if (EqualNoCase(name, kKindNames[k])) return static_cast<int>(k);
  return -1;
}

void Fill(ITLVtag& parent, const xml::TXmlNode& element, int depth) {
  for (const xml::TXmlNode& child : element.ChildElements()) {
    const std::string name = child.Name();
    const int kind = KindOfElement(name);
    // An unknown element is dropped together with everything nested in it.
    if (kind < 0) continue;
    // An element without an Id keeps tag 0; an Id that is present but not a number is refused.
    int32_t tag = 0;
    if (child.HasAttr("Id")) {
      const std::string id = child.Attr("Id");
      const auto v = TryIntInRange(id, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      // A wrong Id would silently lose the attribute; refuse it instead.
      if (!v) throw TTlvError("TLV element " + name + " have invalid Id value " + id);
      tag = static_cast<int32_t>(*v);
    }
    if (kind == tkSTLV) {
      // ReadRawTLV starts at depth 1, so 31 structures can nest below the root and the next one is
      // refused.
      if (depth >= kMaxDepth)
        throw TTlvError(TagText(tag) + " is nested deeper than " + std::to_string(kMaxDepth) + " levels");
      // The structure joins its parent first and is filled through the returned pointer, which
      // refers to the same object.
      PTLVtag s = parent.AddChild(std::make_shared<TTLVtag>(tag, tkSTLV, std::string()));
      Fill(*s, child, depth + 1);
    } else {
      parent.AddChild(std::make_shared<TTLVtag>(tag, static_cast<uint8_t>(kind), child.Attr("Value")));
    }
  }
}

}  // namespace

std::string TLVKindName(uint8_t kind) { return kind < kKindNames.size() ? kKindNames[kind] : ""; }

int64_t UnixSeconds(const xml::TXmlDateTime& t) { return xml::XmlDateTimeToUnix(t); }

TTLVtag::TTLVtag(int32_t tag, uint8_t kind, std::string value, bool isAbsent)
    : tag_(tag), kind_(kind), value_(std::move(value)), isAbsent_(isAbsent) {}

int64_t TTLVtag::AsUInt() const {
  // Negative numbers are accepted here; the limits of each kind are applied in Encode.
  const auto v = TryIntInRange(value_, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!v) throw TTlvError(TagText(tag_) + " have invalid UInt value " + value_);
  return *v;
}

xml::TXmlDateTime TTLVtag::AsTime() const {
  // The documents' own date-time reader, with its message.
  xml::TXmlDateTime t;
  std::string reason;
  if (!xml::ParseXmlDateTime(value_, t, &reason))
    throw TTlvError(TagText(tag_) + " have invalid TIME value " + value_ + ", " + reason);
  return t;
}

std::string TTLVtag::AsBinary() const {
  std::string bytes;
  // Two digits a byte: an odd digit count is as malformed as a non-digit.
  if (value_.size() % 2 != 0 || !HexToBytes(value_, "", bytes))
    throw TTlvError(TagText(tag_) + " have invalid BIN value " + value_);
  return bytes;
}

std::string TTLVtag::Encode(bool withChildren) const {
  // Must run before the narrowing casts: without it 256 as TLVU08 would quietly become 0. It also
  // refuses times before 1970, whose seconds are negative.
  const auto checked = [this](int64_t v, int64_t max) {
    if (v < 0 || v > max) throw TTlvError(TagText(tag_) + " have overlimit UInt value " + std::to_string(v));
    return v;
  };
  switch (kind_) {
    case tkTLVSTR: return Utf8To866(value_);
    case tkTLVU08: return std::string(1, static_cast<char>(checked(AsUInt(), 0xFF)));
    case tkTLVU16: return PackLE16(static_cast<uint16_t>(checked(AsUInt(), 0xFFFF)));
    case tkTLVU32: return PackLE32(static_cast<uint32_t>(checked(AsUInt(), 0xFFFFFFFF)));
    case tkTLVTIME: return PackLE32(static_cast<uint32_t>(checked(UnixSeconds(AsTime()), 0xFFFFFFFF)));
    case tkSTLV: {
      std::string out;
      if (!withChildren) return out;
      for (const PTLVtag& child : children_) {
        const int32_t tag = child->Tag();
        // Loading accepts any 32-bit Id, so this is where a tag is held to the two bytes of its
        // field. A TLVU08 child with Id 1222 and value 2 becomes C6 04 01 00 02.
        if (tag < 0 || tag > 0xFFFF) throw TTlvError(TagText(tag) + " is out of range 0..65535");
        out += TlvRecord(static_cast<uint16_t>(tag), child->Encode(true));
      }
      return out;
    }
    case tkTLVBIN: return AsBinary();
    default: throw TTlvError(TagText(tag_) + " have unknown kind " + std::to_string(kind_));
  }
}

PTLVtag TTLVtag::Child(int n) const {
  if (n < 0 || n >= static_cast<int>(children_.size())) return nullptr;
  return children_[static_cast<size_t>(n)];
}

PTLVtag TTLVtag::AddChild(PTLVtag child) {
  children_.push_back(child);
  return child;
}

PTLVtag TTLVtag::Find(int32_t tag, TPresence presence, const std::string& defaultValue) {
  // shared_from_this needs the object to be owned by a shared_ptr, so create tags with make_shared
  // and not on the stack.
  if (tag_ == tag) return shared_from_this();
  for (const PTLVtag& child : children_) {
    // Children are searched as optional whatever the caller asked, or a miss in the first branch
    // would throw before its siblings were tried.
    PTLVtag found = child->Find(tag, kOptional);
    if (!found->IsAbsent()) return found;
  }
  if (presence == kRequired) throw TTlvError("Mandatory TLV tag " + std::to_string(tag) + " is not found");
  // The placeholder is not added to the tree; changing it leaves the document as it was.
  return std::make_shared<TTLVtag>(tag, tkTLVSTR, defaultValue, true);
}

PTLVtag ReadRawTLV(int32_t tag, const xml::TXmlNode& element) {
  auto root = std::make_shared<TTLVtag>(tag, tkSTLV, std::string());
  if (element) Fill(*root, element, 1);
  return root;
}
