#pragma once
// The XML DOM layer of the driver: a thin layer over pugixml giving exactly
// the operations the driver relies on. Text is UTF-8 everywhere.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
struct xml_node_struct;
}  // namespace pugi

namespace xml {

// Equality of two names ending with a zero; names are short, and a call to
// the library's general comparison costs more than the comparison itself.
inline bool SameName(const char* a, const char* b) {
  while (*a == *b) {
    if (*a == '\0') return true;
    ++a;
    ++b;
  }
  return false;
}

// A handle to an element (or any node) of a document; cheap to copy. A null
// node answers every query with "absent"/empty and ignores every change.
class TXmlNode {
 public:
  TXmlNode() = default;
  explicit TXmlNode(pugi::xml_node_struct* node) : node_(node) {}

  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  // True for element nodes.
  bool IsElement() const;
  // True for comment nodes.
  bool IsComment() const;
  // True for text and CDATA nodes.
  bool IsText() const;
  // Element name ("" for null or text nodes).
  std::string Name() const;
  // The same inside the document (valid while the document lasts).
  const char* NameText() const;

  // Attribute presence and text by name.
  bool HasAttr(std::string_view name) const;
  std::string Attr(std::string_view name) const;
  // The attribute's text inside the document (valid while the document and
  // the attribute last), or null when absent: one look-up and no copy.
  const char* AttrValue(const char* name) const;
  // The texts of the first `max` attributes' names and values inside the
  // document, in document order; returns how many attributes there are.
  size_t AttrTexts(const char** names, const char** values, size_t max) const;
  // Attribute names in document order.
  std::vector<std::string> AttrNames() const;
  // Every attribute's name and text inside the document, in document order.
  std::vector<std::pair<const char*, const char*>> AttrList() const;

  // Setting an attribute (added when absent).
  void SetAttr(std::string_view name, std::string_view value);
  void SetAttrInt(std::string_view name, int64_t value);
  // Floating point with "." as separator, shortest exact form.
  void SetAttrFloat(std::string_view name, double value);
  // Date and time as yyyy-mm-ddThh:nn:ss.zzz.
  void SetAttrDateTime(std::string_view name, int year, int month, int day, int hour, int minute, int second,
                       int msec = 0);

  // Element text: its text and CDATA children joined. For a text, CDATA or
  // comment node, the node's own value.
  std::string Text() const;
  // Replaces the element's text children with one text node.
  void SetText(std::string_view text);

  // First child element with the name (null when none).
  TXmlNode Child(std::string_view name) const;
  TXmlNode Child(const char* name) const;
  // The next sibling element with the name (null when none).
  TXmlNode NextSibling(const char* name) const;
  // Child elements with the name, in document order.
  std::vector<TXmlNode> Children(std::string_view name) const;
  // All child elements, in document order.
  std::vector<TXmlNode> ChildElements() const;
  // All child nodes (elements, text, comments...), in document order.
  std::vector<TXmlNode> ChildNodes() const;
  // First child element named `name` whose attribute `attr` equals `value`.
  TXmlNode ChildByAttr(std::string_view name, std::string_view attr, std::string_view value) const;
  // Element reached by a slash-separated path of child names ("A/B/C").
  TXmlNode Select(std::string_view path) const;
  TXmlNode Parent() const;
  // The first child node of any kind, and the next sibling node of any kind
  // (null when none): a walk over a whole document without building lists.
  TXmlNode FirstChild() const;
  TXmlNode NextNode() const;
  // The node's own value (the text of a text or CDATA node) inside the document.
  const char* ValueText() const;

  // Appends a new child element and returns it.
  TXmlNode AppendChild(std::string_view name);
  // Appends a deep copy of `other` (from any document) and returns the copy.
  TXmlNode AppendCopy(const TXmlNode& other);
  // Removes a child node.
  void RemoveChild(const TXmlNode& child);

  // The element and its content as XML text (no declaration).
  std::string Render() const;

  pugi::xml_node_struct* Raw() const { return node_; }
  bool operator==(const TXmlNode& o) const { return node_ == o.node_; }

 private:
  pugi::xml_node_struct* node_ = nullptr;
};

// An owned document.
class TXmlDoc {
 public:
  TXmlDoc();
  ~TXmlDoc();
  TXmlDoc(TXmlDoc&&) noexcept;
  TXmlDoc& operator=(TXmlDoc&&) noexcept;

  // Parses text. The declared encoding is honoured: windows-1251 and 866
  // documents are converted to UTF-8 first; a UTF-8 byte order mark wins over
  // the declaration; UTF-16 needs a byte order mark. Attribute text is kept
  // as written (entities resolved, no blank folding). Bytes the encoding has
  // no character for (malformed UTF-8, an undefined byte of a code page) are
  // refused, not read as '?'. Returns an empty string on success, otherwise
  // the parser's message with the offset of the error.
  // A text without any element is an error unless `allowNoRoot` is set; then
  // it parses and Root() is null.
  std::string Parse(std::string_view text, bool allowNoRoot = false);
  // A new document with a root element, version "1.0" and encoding "utf-8".
  void Create(std::string_view rootName);
  // The document element (null when none).
  TXmlNode Root() const;
  // The document node itself (parent of the root and of top-level comments).
  TXmlNode DocumentNode() const;
  // The document rendered as text with its declaration.
  std::string Render() const;

 private:
  std::unique_ptr<pugi::xml_document> doc_;
};

// Base64 decoding: standard alphabet with '=' fill at the end; bytes up to
// 32 (blanks, line breaks) are skipped anywhere. Returns false on any other
// character outside the alphabet, on data after the fill, on more than two
// fill characters and on a dangling single character of a group.
bool Base64Decode(std::string_view text, std::string& out);
std::string Base64Encode(std::string_view bytes);

// A date and time as read from a document. HasDate is false for a time of day
// without a date (then Year, Month and Day are 0).
struct TXmlDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
  bool HasDate = false;
  bool operator==(const TXmlDateTime&) const = default;
};

// Reads year-month-dayThh:mm:ss.fff field by field: each field is the run of
// digits at the current position (none: 0); when the character after it is
// not the field's separator, reading stops and later fields are 0. A year of
// 0 restarts the reading at the day field and gives a time of day only. So
// "2024-03-15" is midnight, "T10:20:30" a time of day and "abc" 00:00:00.
// Fails with the reason "empty" for an empty text, and with the reason of
// the encoding step for an impossible date or time (month 13, minute 75).
bool ParseXmlDateTime(std::string_view text, TXmlDateTime& out, std::string* reason);
inline bool ParseXmlDateTime(std::string_view text, TXmlDateTime& out) { return ParseXmlDateTime(text, out, nullptr); }
// Seconds since 1970-01-01 00:00 of the date and time (a time of day without
// a date counts from 1899-12-30, the zero of the classic date-time type).
int64_t XmlDateTimeToUnix(const TXmlDateTime& dt);
// The date and time as yyyy-mm-ddThh:nn:ss.zzz (hh:nn:ss.zzz without a date).
std::string FormatXmlDateTime(const TXmlDateTime& dt);

}  // namespace xml
