#include "srvDocument.h"

#include <cctype>
#include <cstring>

#include <pugixml.hpp>

namespace srv {

namespace {
std::string DocType(const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) return std::string();
  return doc.document_element().attribute("DocType").value();
}

// Where the markup starts: after a byte-order mark and blanks.
size_t MarkupStart(const std::string& text) {
  size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}
}  // namespace

std::string XmlProblem(const std::string& text) {
  // Leading blanks and a byte-order mark are all that may precede the '<':
  // anything else would be taken for a file name by the driver.
  const size_t i = MarkupStart(text);
  if (i >= text.size() || text[i] != '<') return "the document must be XML text starting with '<'";
  if (text.find('\0') != std::string::npos) return "the document contains a NUL character";
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) return std::string("the document is not well-formed XML: ") + r.description() + " at offset " +
                 std::to_string(r.offset);
  if (!doc.document_element()) return "the document has no root element";
  return std::string();
}

bool ReceiptLike(const std::string& text) {
  const std::string type = DocType(text);
  for (const char* t : {"Receipt", "Invoice", "ReturnDeletion", "Deletion", "ReturnReceipt", "Return",
                        "CorrectionReceipt", "CorrectionReceipt2"})
    if (type == t) return true;
  return false;
}

std::string Utf8Declared(const std::string& text) {
  const size_t i = MarkupStart(text);
  if (text.compare(i, 5, "<?xml") != 0 || i + 5 >= text.size() ||
      !std::isspace(static_cast<unsigned char>(text[i + 5])))
    return text;
  const size_t end = text.find("?>", i);
  if (end == std::string::npos) return text;
  // encoding = "..." or '...' inside the declaration.
  size_t at = text.find("encoding", i);
  if (at == std::string::npos || at > end) return text;
  size_t q = at + 8;
  while (q < end && std::isspace(static_cast<unsigned char>(text[q]))) ++q;
  if (q >= end || text[q] != '=') return text;
  ++q;
  while (q < end && std::isspace(static_cast<unsigned char>(text[q]))) ++q;
  if (q >= end || (text[q] != '"' && text[q] != '\'')) return text;
  const size_t close = text.find(text[q], q + 1);
  if (close == std::string::npos || close > end) return text;
  std::string name = text.substr(q + 1, close - q - 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "utf-8" || name == "utf8") return text;
  return text.substr(0, q + 1) + "UTF-8" + text.substr(close);
}

TMarkingVerdict MarkingVerdict(const std::string& answer) {
  TMarkingVerdict v;
  pugi::xml_document doc;
  if (answer.empty() || !doc.load_buffer(answer.data(), answer.size())) return v;
  const pugi::xml_node info = doc.document_element().child("CheckMarkingInfo");
  if (!info) return v;
  v.Found = true;
  v.Result = info.attribute("Result").value();
  v.Message = info.attribute("Message").value();
  v.MarkSign = info.attribute("MarkSign").value();
  return v;
}

bool MarkingCheck(const std::string& text) { return DocType(text) == "CheckMarking"; }

std::string DeadlineKind(const std::string& kind, const std::string& text) {
  if (kind != "fiscal") return kind;
  if (ReceiptLike(text)) return "receipt";
  return DocType(text) == "Report" ? "report" : "fiscal";
}

std::string NormalUuid(const std::string& id) {
  if (id.size() != 36) return std::string();
  std::string out = id;
  for (size_t i = 0; i < out.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash) {
      if (out[i] != '-') return std::string();
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(out[i]))) return std::string();
      out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
  }
  return out;
}

}  // namespace srv
