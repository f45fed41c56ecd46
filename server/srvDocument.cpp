/*
 * Reads host documents and driver answers with pugixml and turns them into what the server has to
 * decide: whether a document is accepted, how its task's outcome will be judged, which default
 * deadline applies and what a marking check said. DocumentProblem and PlanOf both end in
 * PlanOfRoot, so a document judged again later gets the plan it got when it was accepted.
 * Utf8Declared and NormalUuid work on the plain text without parsing it. No state is kept between
 * calls.
 */
#include "srvDocument.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

namespace srv {

namespace {
std::string DocType(const std::string& text) {
  pugi::xml_document doc;
  // Text that does not parse gives an empty type. So does a missing root or attribute, because
  // pugixml's null handles yield empty strings.
  if (!doc.load_buffer(text.data(), text.size())) return std::string();
  return doc.document_element().attribute("DocType").value();
}

// A fiscal document type that closes a receipt: the register's last closed
// document number moves when it is stored.
bool ReceiptType(const std::string& type) {
  for (const char* t : {"Receipt", "Invoice", "ReturnDeletion", "Deletion", "ReturnReceipt", "Return",
                        "CorrectionReceipt", "CorrectionReceipt2"})
    if (type == t) return true;
  return false;
}

// Where the markup starts: after a byte-order mark and blanks.
size_t MarkupStart(const std::string& text) {
  // A text shorter than three bytes simply compares unequal. For a text of blanks alone the result
  // is its size, so a caller checks the bound before indexing.
  size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// How a task's outcome is judged, from its document's root element.
TDocPlan PlanOfRoot(TTaskKind kind, const pugi::xml_node& root) {
  TDocPlan plan;
  if (kind != TTaskKind::Fiscal) return plan;
  // The fallback for a fiscal task: a missing root, an unlisted type or an unreadable cash amount
  // leaves it in place.
  plan.Class = TDocClass::OtherFiscal;
  if (!root) return plan;
  const std::string type = root.attribute("DocType").value();
  if (ReceiptType(type)) {
    plan.Class = TDocClass::Receipt;
  } else if (type == "CheckMarking") {
    // A question to the FN, no fiscal document: asking it again is harmless.
    plan.Class = TDocClass::NonFiscal;
  } else if (type == "CashInOut") {
    // The first Payment directly under the root, as the driver reads it.
    const pugi::xml_attribute v = root.child("Payment").attribute("Value");
    char* end = nullptr;
    const long long amount = std::strtoll(v.value(), &end, 10);
    // The whole value has to be a number: "100" gives 100, while "100.50" stops at the dot and
    // stays OtherFiscal, as do an empty and a missing value.
    if (v && end && *end == '\0' && end != v.value()) {
      plan.Class = TDocClass::CashInOut;
      plan.CashAmount = amount;
    }
  } else if (type == "Report") {
    const std::string report = root.child("Report").attribute("ReportType").value();
    if (report == "X")
      plan.Class = TDocClass::XReport;
    else if (report == "Z")
      plan.Class = TDocClass::ZReport;
    else if (report == "OpenShiftReport")
      plan.Class = TDocClass::OpenShift;
  }
  return plan;
}
}  // namespace

std::string DocumentProblem(const std::string& text, TTaskKind kind, TDocPlan& plan) {
  // Leading blanks and a byte-order mark are all that may precede the '<':
  // anything else would be taken for a file name by the driver.
  const size_t i = MarkupStart(text);
  if (i >= text.size() || text[i] != '<') return "the document must be XML text starting with '<'";
  if (text.find('\0') != std::string::npos) return "the document contains a NUL character";
  pugi::xml_document doc;
  // These are load_buffer's own defaults, so PlanOf, which passes none, reads the same text alike.
  const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r)
    return std::string("the document is not well-formed XML: ") + r.description() + " at offset " +
           std::to_string(r.offset);
  const pugi::xml_node root = doc.document_element();
  if (!root) return "the document has no root element";
  const char* want = kind == TTaskKind::Fiscal                                   ? "FiscalDocument"
                     : kind == TTaskKind::Unfiscal || kind == TTaskKind::Display ? "Unfiscal"
                     : kind == TTaskKind::Program                                ? "ProgramFR"
                                                                                 : nullptr;
  // A null want means the kind takes any root. The name found is cut to 100 bytes to keep the
  // message short.
  if (want && std::string(root.name()) != want)
    return std::string("a ") + Name(kind) + " task's document has the root element " + want + ", not " +
           std::string(root.name()).substr(0, 100);
  // Written only on success; a refusal leaves the caller's plan as it was.
  plan = PlanOfRoot(kind, root);
  return std::string();
}

TDocPlan PlanOf(TTaskKind kind, const std::string& document) {
  pugi::xml_document doc;
  doc.load_buffer(document.data(), document.size());
  return PlanOfRoot(kind, doc.document_element());
}

std::string Utf8Declared(const std::string& text) {
  const size_t i = MarkupStart(text);
  // The blank after the five characters is required, so that an instruction such as xml-stylesheet
  // is not taken for the declaration.
  if (text.compare(i, 5, "<?xml") != 0 || i + 5 >= text.size() ||
      !std::isspace(static_cast<unsigned char>(text[i + 5])))
    return text;
  const size_t end = text.find("?>", i);
  if (end == std::string::npos) return text;
  // encoding = "..." or '...' inside the declaration.
  size_t at = text.find("encoding", i);
  // A match beyond the declaration's end belongs to the document's content.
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
  // q is at the opening quote and close at its partner, so only the name between them changes:
  // encoding='windows-1251' becomes encoding='UTF-8'.
  return text.substr(0, q + 1) + "UTF-8" + text.substr(close);
}

TMarkingVerdict MarkingVerdict(const std::string& answer) {
  TMarkingVerdict v;
  pugi::xml_document doc;
  // An empty or unparsable answer leaves Found false, which tells "no verdict" apart from a
  // verdict with empty attributes.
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

std::string DeadlineKind(TTaskKind kind, const std::string& text) {
  if (kind != TTaskKind::Fiscal) return Name(kind);
  if (ReceiptType(DocType(text))) return "receipt";
  // Each Report document gets "report" whatever its ReportType, so opening a shift shares that
  // deadline with the X and Z reports.
  return DocType(text) == "Report" ? "report" : "fiscal";
}

std::string NormalUuid(const std::string& id) {
  if (id.size() != 36) return std::string();
  std::string out = id;
  for (size_t i = 0; i < out.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 8+5=13, 18 and 23; 32 digits and 4
    // dashes make the 36 characters.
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
