#include "common/uXml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/uCommon.h"
#include "platform/pfCodePage.h"

namespace xml {
namespace {

// The pugixml handle owns nothing, so making one per call is cheap and dropping it leaves the node
// in place.
pugi::xml_node N(pugi::xml_node_struct* n) { return pugi::xml_node(n); }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 have where char is signed.
std::string Lower(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

// The encoding named in the XML declaration of an 8-bit document, lower case,
// or "" when there is none.
std::string DeclaredEncoding(std::string_view text) {
  // The declaration must start at the first byte; after a leading space or line break the document
  // counts as having none.
  if (text.size() < 5 || text.substr(0, 5) != "<?xml") return "";
  const size_t end = text.find("?>");
  if (end == std::string_view::npos) return "";
  const std::string decl(text.substr(0, end));
  const size_t pos = decl.find("encoding");
  if (pos == std::string::npos) return "";
  size_t q = decl.find_first_of("\"'", pos);
  if (q == std::string::npos) return "";
  // The value ends at the same kind of quote that opened it, so encoding='CP866' and
  // encoding="CP866" both give "cp866".
  const char quote = decl[q];
  const size_t qe = decl.find(quote, q + 1);
  if (qe == std::string::npos) return "";
  return Lower(decl.substr(q + 1, qe - q - 1));
}

// Expects the name in lower case, as DeclaredEncoding returns it. Zero means that no code page
// conversion applies, and Parse goes on to the Latin-1 and UTF-8 branches.
int CodePageOfEncoding(const std::string& enc) {
  for (const char* n : {"windows-1251", "cp1251", "cp-1251", "win-1251", "x-cp1251", "1251"})
    if (enc == n) return 1251;
  for (const char* n : {"cp866", "ibm866", "866", "dos-866", "csibm866", "x-cp866", "cp-866"})
    if (enc == n) return 866;
  for (const char* n : {"windows-1252", "cp1252", "cp-1252", "1252"})
    if (enc == n) return 1252;
  return 0;
}

// Kept apart from the code pages because pugixml decodes Latin-1 itself, and since each of the 256
// byte values is a character there, Parse needs no check for bad bytes.
bool IsLatin1(const std::string& enc) {
  return enc == "iso-8859-1" || enc == "latin1" || enc == "iso8859-1" || enc == "l1";
}

bool HasUtf16Signature(std::string_view t) {
  if (t.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(t[0]), b1 = static_cast<unsigned char>(t[1]);
  // Byte order marks, or "<" as a 16-bit unit without one.
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF) || (b0 == '<' && b1 == 0) || (b0 == 0 && b1 == '<');
}

// Offset of the first byte that does not belong to a well-formed UTF-8
// sequence (overlong forms, surrogates and code points above U+10FFFF are
// malformed too); npos when the text is UTF-8 throughout.
size_t FindInvalidUtf8(std::string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    // Markup is ASCII: eight bytes at a time while no byte has its top bit.
    while (i + 8 <= t.size()) {
      uint64_t word;
      // Copying the bytes avoids a misaligned read through a cast pointer. The mask tests the top
      // bit of each byte, so byte order does not matter.
      std::memcpy(&word, t.data() + i, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The loop above may have consumed the text exactly to its end, and t[i] would then be out of
    // range.
    if (i >= t.size()) break;
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only start overlong forms. The narrowed second
    // byte does the rest: E0 80 would be overlong, ED A0 would start a surrogate (U+D800), and F4
    // 90 would lie above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    // A sequence cut off by the end of the text is reported at its lead byte, and the loop below
    // can index up to len - 1 without a further test.
    if (i + len > t.size()) return i;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(t[i + k]);
      if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

// Offset of the first byte code page `cp` has no character for; npos when
// there is none.
size_t FindUnmappedByte(std::string_view t, int cp) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // The whole text is converted once, and the slow search byte by byte runs only if a replacement
  // character turned up. Converting single bytes is valid because the pages used here, 1251, 866
  // and 1252, have one byte per character.
  if (pf::Utf8FromCodePage(cp, t).find(kReplacement) == std::string::npos) return std::string_view::npos;
  for (size_t i = 0; i < t.size(); ++i)
    if (static_cast<unsigned char>(t[i]) >= 0x80 && pf::Utf8FromCodePage(cp, t.substr(i, 1)) == kReplacement) return i;
  return std::string_view::npos;
}

// The parser's message for text that is not in the document's encoding.
std::string NotInEncoding(std::string_view text, size_t offset, size_t base, const std::string& encoding) {
  // The offset indexes text, while base adds what was cut off before it: a bad byte at 10 behind a
  // three-byte mark is reported at 13. The encoding name may come from the document, so snprintf's
  // limit matters: a long name is cut short.
  char buf[96];
  std::snprintf(buf, sizeof buf, "Byte 0x%02X is not valid %s at offset %zu",
                static_cast<unsigned>(static_cast<unsigned char>(text[offset])), encoding.c_str(), offset + base);
  return buf;
}

}  // namespace

bool TXmlNode::IsElement() const { return node_ && N(node_).type() == pugi::node_element; }
bool TXmlNode::IsComment() const { return node_ && N(node_).type() == pugi::node_comment; }
bool TXmlNode::IsText() const {
  return node_ && (N(node_).type() == pugi::node_pcdata || N(node_).type() == pugi::node_cdata);
}
std::string TXmlNode::Name() const { return node_ ? N(node_).name() : ""; }

// The pointer leads into the document's own memory, so it must not outlive the node or a change of
// its name.
const char* TXmlNode::NameText() const { return node_ ? N(node_).name() : ""; }

bool TXmlNode::HasAttr(std::string_view name) const { return node_ && N(node_).attribute(std::string(name).c_str()); }

// A missing attribute and an empty one both give ""; HasAttr or AttrValue tells them apart.
std::string TXmlNode::Attr(std::string_view name) const {
  if (!node_) return "";
  return N(node_).attribute(std::string(name).c_str()).value();
}

const char* TXmlNode::AttrValue(const char* name) const {
  if (!node_) return nullptr;
  for (pugi::xml_attribute a = N(node_).first_attribute(); a; a = a.next_attribute())
    if (SameName(a.name(), name)) return a.value();
  return nullptr;
}

// The result counts the attributes present, not those stored: with six attributes and max 4 it
// returns 6 and fills four entries. A caller must not read past max, and can call again with
// larger arrays.
size_t TXmlNode::AttrTexts(const char** names, const char** values, size_t max) const {
  size_t n = 0;
  if (!node_) return n;
  for (pugi::xml_attribute a = N(node_).first_attribute(); a; a = a.next_attribute(), ++n) {
    if (n < max) {
      names[n] = a.name();
      values[n] = a.value();
    }
  }
  return n;
}

std::vector<std::string> TXmlNode::AttrNames() const {
  std::vector<std::string> r;
  if (!node_) return r;
  for (auto a : N(node_).attributes()) r.emplace_back(a.name());
  return r;
}

std::vector<std::pair<const char*, const char*>> TXmlNode::AttrList() const {
  std::vector<std::pair<const char*, const char*>> r;
  if (!node_) return r;
  for (auto a : N(node_).attributes()) r.emplace_back(a.name(), a.value());
  return r;
}

// An existing attribute keeps its place and gets the new value; a new one goes to the end. The
// value passes as a zero-terminated string, so it ends at an embedded zero byte.
void TXmlNode::SetAttr(std::string_view name, std::string_view value) {
  if (!node_) return;
  const std::string n(name);
  auto a = N(node_).attribute(n.c_str());
  if (!a) a = N(node_).append_attribute(n.c_str());
  a.set_value(std::string(value).c_str());
}

void TXmlNode::SetAttrInt(std::string_view name, int64_t value) { SetAttr(name, std::to_string(value)); }

void TXmlNode::SetAttrFloat(std::string_view name, double value) {
  char buf[64];
  // to_chars gives the shortest text that reads back as the same double, with a point whatever the
  // locale: 0.1 becomes "0.1". The buffer exceeds the longest such text, so res.ec needs no test.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  SetAttr(name, std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void TXmlNode::SetAttrDateTime(std::string_view name, int year, int month, int day, int hour, int minute, int second,
                               int msec) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day, hour, minute, second, msec);
  SetAttr(name, buf);
}

// For an element this joins its direct text and CDATA children and leaves out text of nested
// elements: <a>x<b>y</b>z</a> gives "xz". Other nodes give their own value.
std::string TXmlNode::Text() const {
  if (!node_) return "";
  if (N(node_).type() != pugi::node_element) return N(node_).value();
  std::string r;
  for (auto c : N(node_).children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) r += c.value();
  }
  return r;
}

void TXmlNode::SetText(std::string_view text) {
  if (!node_) return;
  auto n = N(node_);
  for (auto c = n.first_child(); c;) {
    // The next sibling is fetched first, because removing c frees it and its links.
    auto next = c.next_sibling();
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) n.remove_child(c);
    c = next;
  }
  // Child elements stay and the new text follows them: setting "z" on <a>x<b/>y</a> leaves
  // <a><b/>z</a>.
  n.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

TXmlNode TXmlNode::Child(std::string_view name) const { return Child(std::string(name).c_str()); }

namespace {
// The first element from `c` on, along its siblings, named `name`.
pugi::xml_node_struct* ElementFrom(pugi::xml_node c, const char* name) {
  for (; c; c = c.next_sibling()) {
    // The type is tested too, since processing instructions also have names.
    if (SameName(c.name(), name) && c.type() == pugi::node_element) return c.internal_object();
  }
  return nullptr;
}
}  // namespace

TXmlNode TXmlNode::Child(const char* name) const {
  if (!node_) return {};
  return TXmlNode(ElementFrom(N(node_).first_child(), name));
}

// The search starts behind this node, so Child followed by repeated NextSibling with the same name
// visits the matching elements in document order until a null handle ends the loop.
TXmlNode TXmlNode::NextSibling(const char* name) const {
  if (!node_) return {};
  return TXmlNode(ElementFrom(N(node_).next_sibling(), name));
}

std::vector<TXmlNode> TXmlNode::Children(std::string_view name) const {
  std::vector<TXmlNode> r;
  if (!node_) return r;
  const std::string n(name);
  for (auto c : N(node_).children(n.c_str())) r.emplace_back(c.internal_object());
  return r;
}

std::vector<TXmlNode> TXmlNode::ChildElements() const {
  std::vector<TXmlNode> r;
  if (!node_) return r;
  for (auto c : N(node_).children())
    if (c.type() == pugi::node_element) r.emplace_back(c.internal_object());
  return r;
}

std::vector<TXmlNode> TXmlNode::ChildNodes() const {
  std::vector<TXmlNode> r;
  if (!node_) return r;
  for (auto c : N(node_).children()) r.emplace_back(c.internal_object());
  return r;
}

TXmlNode TXmlNode::ChildByAttr(std::string_view name, std::string_view attr, std::string_view value) const {
  if (!node_) return {};
  const std::string n(name), a(attr), v(value);
  return TXmlNode(N(node_).find_child_by_attribute(n.c_str(), a.c_str(), v.c_str()).internal_object());
}

// Each part takes the first matching child and there is no way back: "a/b" finds nothing if only
// the second <a> holds a <b>. Empty parts are skipped, so "/a//b" equals "a/b", and an empty path
// returns this node.
TXmlNode TXmlNode::Select(std::string_view path) const {
  TXmlNode cur = *this;
  size_t start = 0;
  while (cur && start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty()) cur = cur.Child(part);
    // For the last part slash equals path.size(), so start moves past the end and stops the loop.
    start = slash + 1;
  }
  return cur;
}

TXmlNode TXmlNode::Parent() const {
  if (!node_) return {};
  return TXmlNode(N(node_).parent().internal_object());
}

TXmlNode TXmlNode::FirstChild() const {
  if (!node_) return {};
  return TXmlNode(N(node_).first_child().internal_object());
}

TXmlNode TXmlNode::NextNode() const {
  if (!node_) return {};
  return TXmlNode(N(node_).next_sibling().internal_object());
}

const char* TXmlNode::ValueText() const { return node_ ? N(node_).value() : ""; }

TXmlNode TXmlNode::AppendChild(std::string_view name) {
  if (!node_) return {};
  return TXmlNode(N(node_).append_child(std::string(name).c_str()).internal_object());
}

// The copy takes the whole subtree and leaves the source where it is; the source may belong to
// another document.
TXmlNode TXmlNode::AppendCopy(const TXmlNode& other) {
  if (!node_ || !other.node_) return {};
  return TXmlNode(N(node_).append_copy(N(other.node_)).internal_object());
}

// The child must sit directly under this node, otherwise pugixml removes nothing. After a removal,
// handles to the child or to nodes below it are stale.
void TXmlNode::RemoveChild(const TXmlNode& child) {
  if (!node_ || !child.node_) return;
  N(node_).remove_child(N(child.node_));
}

std::string TXmlNode::Render() const {
  if (!node_) return "";
  std::ostringstream os;
  N(node_).print(os, "", pugi::format_raw, pugi::encoding_utf8);
  return os.str();
}

TXmlDoc::TXmlDoc() : doc_(std::make_unique<pugi::xml_document>()) {}
TXmlDoc::~TXmlDoc() = default;
// A moved-from document holds no tree, and the other methods use doc_ without a test, so it must
// be assigned to before it is used again.
TXmlDoc::TXmlDoc(TXmlDoc&&) noexcept = default;
TXmlDoc& TXmlDoc::operator=(TXmlDoc&&) noexcept = default;

// The encoding is decided in a fixed order: a 16-bit signature, the UTF-8 mark, then the declared
// name. Whitespace-only text is kept where it is the sole content of its parent, so <a> </a> keeps
// its space while indentation between elements is dropped. Refusing a second top-level element
// leaves the tree loaded, so callers must go by the returned text and not by Root.
std::string TXmlDoc::Parse(std::string_view text, bool allowNoRoot) {
  doc_->reset();
  // Attribute text stays as written: no folding of tabs and line breaks.
  const unsigned opts = (pugi::parse_default & ~pugi::parse_wconv_attribute) | pugi::parse_declaration |
                        pugi::parse_comments | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result res;
  if (HasUtf16Signature(text)) {
    res = doc_->load_buffer(text.data(), text.size(), opts, pugi::encoding_auto);
  } else if (text.size() >= 3 && text.substr(0, 3) == kUtf8Bom) {
    // A UTF-8 byte order mark outweighs whatever the declaration says.
    const std::string_view body = text.substr(3);
    if (const size_t bad = FindInvalidUtf8(body); bad != std::string_view::npos)
      return NotInEncoding(body, bad, 3, "utf-8");
    res = doc_->load_buffer(body.data(), body.size(), opts, pugi::encoding_utf8);
  } else {
    // Bytes the document's encoding has no character for would reach the
    // register as question marks: such a document is refused instead.
    const std::string enc = DeclaredEncoding(text);
    const int cp = CodePageOfEncoding(enc);
    if (cp != 0) {
      if (const size_t bad = FindUnmappedByte(text, cp); bad != std::string_view::npos)
        return NotInEncoding(text, bad, 0, enc);
      const std::string utf8 = pf::Utf8FromCodePage(cp, text);
      // The text still declares its old encoding, but naming UTF-8 explicitly makes pugixml
      // disregard that. load_buffer copies its input, so the local string may go afterwards.
      res = doc_->load_buffer(utf8.data(), utf8.size(), opts, pugi::encoding_utf8);
    } else if (IsLatin1(enc)) {
      res = doc_->load_buffer(text.data(), text.size(), opts, pugi::encoding_latin1);
    } else {
      // An encoding name not known above also ends here: the document is read as UTF-8 if its
      // bytes allow that, and otherwise refused with the declared name in the message.
      if (const size_t bad = FindInvalidUtf8(text); bad != std::string_view::npos)
        return NotInEncoding(text, bad, 0, enc.empty() ? "utf-8" : enc);
      res = doc_->load_buffer(text.data(), text.size(), opts, pugi::encoding_utf8);
    }
  }
  if (res) {
    // The parser tolerates what XML forbids at the top level: a second
    // element or text beside the document element.
    int elements = 0;
    for (auto c : doc_->children()) {
      // Comments and processing instructions beside the document element pass; a second element
      // ends the check at once.
      if (c.type() == pugi::node_element && ++elements > 1) return "Multiple document elements";
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) return "Text outside the document element";
    }
    return elements > 0 || allowNoRoot ? "" : "No document element";
  }
  if (res.status == pugi::status_no_document_element && allowNoRoot) {
    // A text without an element may still have left comments or a declaration in the tree; the
    // reset makes the accepted document empty.
    doc_->reset();
    return "";
  }
  return std::string(res.description()) + " at offset " + std::to_string(res.offset);
}

void TXmlDoc::Create(std::string_view rootName) {
  doc_->reset();
  auto decl = doc_->append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  doc_->append_child(std::string(rootName).c_str());
}

// Without a document element this is a null handle. DocumentNode is one level higher: its children
// include the root and the comments beside it.
TXmlNode TXmlDoc::Root() const { return TXmlNode(doc_->document_element().internal_object()); }
TXmlNode TXmlDoc::DocumentNode() const { return TXmlNode(doc_->internal_object()); }

std::string TXmlDoc::Render() const {
  // One declaration of our own: a declaration node kept from parsing or
  // creation is not printed again.
  std::ostringstream os;
  // The fixed declaration holds whatever encoding was parsed, because the tree is kept in memory
  // as Unicode and the nodes below are printed as UTF-8.
  os << "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  for (auto c : doc_->children())
    if (c.type() != pugi::node_declaration) c.print(os, "", pugi::format_raw, pugi::encoding_utf8);
  return os.str();
}

namespace {
int B64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

bool Base64Decode(std::string_view text, std::string& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  int symbols = 0;
  int fill = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 32) continue;
    if (c == '=') {
      if (++fill > 2) return false;
      continue;
    }
    const int v = B64Value(c);
    if (v < 0 || fill > 0) return false;
    ++symbols;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // One symbol alone cannot carry a byte: the group is cut.
  if (symbols % 4 == 1) return false;
  return true;
}

std::string Base64Encode(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const auto byte = [&bytes](size_t at) { return uint32_t{static_cast<unsigned char>(bytes[at])}; };
  size_t i = 0;
  while (i + 2 < bytes.size()) {
    const uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
    i += 3;
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = byte(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

namespace {

// Entry k is the character expected after field k, in the order year, month, day, hour, minute,
// second, millisecond.
constexpr char kDateTimeSeparators[7] = {'-', '-', 'T', ':', ':', '.', '-'};
constexpr int kFieldDay = 2;

// Reads the fields from `first` on into f; see ParseXmlDateTime.
void ReadDateTimeFields(std::string_view s, int first, int64_t (&f)[7]) {
  size_t i = 0;
  // A field without digits reads as 0. Reading stops at the first character that is not the
  // expected separator, leaving later fields as they were: "2024-03-05T07:08:09Z" fills six
  // fields, keeps the milliseconds at 0 and ignores the "Z".
  for (int k = first; k < 7; ++k) {
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Saturate: such a value fails the range test anyway.
      if (v < 1000000000) v = v * 10 + (s[i] - '0');
      ++i;
    }
    f[k] = v;
    if (i < s.size() && s[i] == kDateTimeSeparators[k]) {
      ++i;
    } else {
      break;
    }
  }
}

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be within 1 to 12, as it indexes the table. ParseXmlDateTime tests the
// month first in the same condition, and that order must stay.
int DaysInMonth(int64_t y, int64_t m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the civil date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day falls at the end; January and February belong to
  // the year before. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe 135080;
  // 584388 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division rounds towards zero, so negative years are shifted first to land in the era below.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0 this yields the days before the month: 0 for March, 31 for April, 306
  // for January.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// On failure out is left unchanged and reason, if given, tells why; on success reason is cleared.
bool ParseXmlDateTime(std::string_view text, TXmlDateTime& out, std::string* reason) {
  auto fail = [&](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (text.empty()) return fail("empty");
  int64_t f[7] = {};
  ReadDateTimeFields(text, 0, f);
  TXmlDateTime r;
  r.HasDate = f[0] != 0;
  // A year of 0 means a time without a date. The text is read again from the day field, so in
  // "T12:30:05" the empty day is followed by the expected "T" and the hour lands in f[3]. The
  // fields are zeroed first to drop what the first pass read.
  if (!r.HasDate) {
    for (auto& v : f) v = 0;
    ReadDateTimeFields(text, kFieldDay, f);
  } else {
    if (f[0] > 9999 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > DaysInMonth(f[0], f[1]))
      return fail("Invalid argument to date encode");
    r.Year = static_cast<int>(f[0]);
    r.Month = static_cast<int>(f[1]);
    r.Day = static_cast<int>(f[2]);
  }
  // Hour 24 and second 60 are refused.
  if (f[3] > 23 || f[4] > 59 || f[5] > 59 || f[6] > 999) return fail("Invalid argument to time encode");
  r.Hour = static_cast<int>(f[3]);
  r.Minute = static_cast<int>(f[4]);
  r.Second = static_cast<int>(f[5]);
  r.MSec = static_cast<int>(f[6]);
  out = r;
  if (reason) reason->clear();
  return true;
}

int64_t XmlDateTimeToUnix(const TXmlDateTime& dt) {
  // A time without a date counts from 1899-12-30, which is day -25569, so the result is negative:
  // 12:30:05 gives -2209161600 + 45005 = -2209116595. Milliseconds are dropped and no time zone is
  // applied.
  const int64_t days = dt.HasDate ? DaysFromCivil(dt.Year, dt.Month, dt.Day) : DaysFromCivil(1899, 12, 30);
  return days * 86400 + dt.Hour * 3600 + dt.Minute * 60 + dt.Second;
}

std::string FormatXmlDateTime(const TXmlDateTime& dt) {
  char buf[48];
  if (dt.HasDate) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", dt.Year, dt.Month, dt.Day, dt.Hour, dt.Minute,
                  dt.Second, dt.MSec);
  } else {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", dt.Hour, dt.Minute, dt.Second, dt.MSec);
  }
  return buf;
}

}  // namespace xml
