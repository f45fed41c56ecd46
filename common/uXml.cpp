#include "common/uXml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "platform/pfCodePage.h"

namespace xml {
namespace {

pugi::xml_node N(pugi::xml_node_struct* n) { return pugi::xml_node(n); }

std::string Lower(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

// The encoding named in the XML declaration of an 8-bit document, lower case,
// or "" when there is none.
std::string DeclaredEncoding(std::string_view text) {
  if (text.size() < 5 || text.substr(0, 5) != "<?xml") return "";
  const size_t end = text.find("?>");
  if (end == std::string_view::npos) return "";
  const std::string decl(text.substr(0, end));
  const size_t pos = decl.find("encoding");
  if (pos == std::string::npos) return "";
  size_t q = decl.find_first_of("\"'", pos);
  if (q == std::string::npos) return "";
  const char quote = decl[q];
  const size_t qe = decl.find(quote, q + 1);
  if (qe == std::string::npos) return "";
  return Lower(decl.substr(q + 1, qe - q - 1));
}

int CodePageOfEncoding(const std::string& enc) {
  if (enc == "windows-1251" || enc == "cp1251" || enc == "win-1251") return 1251;
  if (enc == "cp866" || enc == "ibm866" || enc == "866" || enc == "dos-866") return 866;
  if (enc == "windows-1252" || enc == "cp1252") return 1252;
  return 0;
}

}  // namespace

bool TXmlNode::IsElement() const { return node_ && N(node_).type() == pugi::node_element; }
bool TXmlNode::IsComment() const { return node_ && N(node_).type() == pugi::node_comment; }
std::string TXmlNode::Name() const { return node_ ? N(node_).name() : ""; }

bool TXmlNode::HasAttr(std::string_view name) const {
  return node_ && N(node_).attribute(std::string(name).c_str());
}

std::string TXmlNode::Attr(std::string_view name) const {
  if (!node_) return "";
  return N(node_).attribute(std::string(name).c_str()).value();
}

std::vector<std::string> TXmlNode::AttrNames() const {
  std::vector<std::string> r;
  if (!node_) return r;
  for (auto a : N(node_).attributes()) r.emplace_back(a.name());
  return r;
}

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
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  SetAttr(name, std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void TXmlNode::SetAttrDateTime(std::string_view name, int year, int month, int day, int hour, int minute, int second,
                               int msec) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day, hour, minute, second, msec);
  SetAttr(name, buf);
}

std::string TXmlNode::Text() const {
  if (!node_) return "";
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
    auto next = c.next_sibling();
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) n.remove_child(c);
    c = next;
  }
  n.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

TXmlNode TXmlNode::Child(std::string_view name) const {
  if (!node_) return {};
  return TXmlNode(N(node_).child(std::string(name).c_str()).internal_object());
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

TXmlNode TXmlNode::Select(std::string_view path) const {
  TXmlNode cur = *this;
  size_t start = 0;
  while (cur && start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty()) cur = cur.Child(part);
    start = slash + 1;
  }
  return cur;
}

TXmlNode TXmlNode::Parent() const {
  if (!node_) return {};
  return TXmlNode(N(node_).parent().internal_object());
}

TXmlNode TXmlNode::AppendChild(std::string_view name) {
  if (!node_) return {};
  return TXmlNode(N(node_).append_child(std::string(name).c_str()).internal_object());
}

TXmlNode TXmlNode::AppendCopy(const TXmlNode& other) {
  if (!node_ || !other.node_) return {};
  return TXmlNode(N(node_).append_copy(N(other.node_)).internal_object());
}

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
TXmlDoc::TXmlDoc(TXmlDoc&&) noexcept = default;
TXmlDoc& TXmlDoc::operator=(TXmlDoc&&) noexcept = default;

std::string TXmlDoc::Parse(std::string_view text) {
  doc_->reset();
  const unsigned opts = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;
  pugi::xml_parse_result res;
  const bool utf16Bom = text.size() >= 2 && ((static_cast<unsigned char>(text[0]) == 0xFF &&
                                              static_cast<unsigned char>(text[1]) == 0xFE) ||
                                             (static_cast<unsigned char>(text[0]) == 0xFE &&
                                              static_cast<unsigned char>(text[1]) == 0xFF));
  if (utf16Bom) {
    res = doc_->load_buffer(text.data(), text.size(), opts, pugi::encoding_auto);
  } else {
    std::string_view body = text;
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    const int cp = CodePageOfEncoding(DeclaredEncoding(body));
    if (cp != 0) {
      const std::string utf8 = pf::Utf8FromCodePage(cp, body);
      res = doc_->load_buffer(utf8.data(), utf8.size(), opts, pugi::encoding_utf8);
    } else {
      res = doc_->load_buffer(body.data(), body.size(), opts, pugi::encoding_utf8);
    }
  }
  if (res) {
    if (!doc_->document_element()) return "No document element";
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

TXmlNode TXmlDoc::Root() const { return TXmlNode(doc_->document_element().internal_object()); }
TXmlNode TXmlDoc::DocumentNode() const { return TXmlNode(doc_->internal_object()); }

std::string TXmlDoc::Render() const {
  std::ostringstream os;
  doc_->save(os, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  std::string body = os.str();
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body;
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
  bool padding = false;
  for (unsigned char c : text) {
    if (c <= 32) continue;
    if (c == '=') { padding = true; continue; }
    const int v = B64Value(c);
    if (v < 0 || padding) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return true;
}

std::string Base64Encode(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  while (i + 2 < bytes.size()) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
    i += 3;
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

namespace {
// Reads exactly `width` digits (or, when width is 0, one or more digits).
bool ReadNumber(std::string_view s, size_t& i, int width, int& out) {
  const size_t start = i;
  int v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && (width == 0 || i - start < size_t(width))) {
    v = v * 10 + (s[i] - '0');
    if (v > 100000000) return false;
    ++i;
  }
  if (i == start || (width != 0 && i - start != size_t(width))) return false;
  out = v;
  return true;
}
bool Expect(std::string_view s, size_t& i, char c) {
  if (i < s.size() && s[i] == c) { ++i; return true; }
  return false;
}
}  // namespace

bool ParseXmlDateTime(std::string_view text, TXmlDateTime& out) {
  TXmlDateTime r;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (!ReadNumber(text, i, 4, r.Year) || !Expect(text, i, '-') || !ReadNumber(text, i, 2, r.Month) ||
      !Expect(text, i, '-') || !ReadNumber(text, i, 2, r.Day))
    return false;
  if (i < text.size() && (text[i] == 'T' || text[i] == ' ')) {
    ++i;
    if (!ReadNumber(text, i, 2, r.Hour) || !Expect(text, i, ':') || !ReadNumber(text, i, 2, r.Minute)) return false;
    if (Expect(text, i, ':')) {
      if (!ReadNumber(text, i, 2, r.Second)) return false;
      if (Expect(text, i, '.')) {
        const size_t start = i;
        int frac = 0;
        if (!ReadNumber(text, i, 0, frac)) return false;
        size_t digits = i - start;
        // Keep milliseconds: scale to three digits.
        while (digits < 3) { frac *= 10; ++digits; }
        while (digits > 3) { frac /= 10; --digits; }
        r.MSec = frac;
      }
    }
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size()) return false;
  if (r.Month < 1 || r.Month > 12 || r.Day < 1 || r.Day > 31 || r.Hour > 23 || r.Minute > 59 || r.Second > 59)
    return false;
  out = r;
  return true;
}

}  // namespace xml
