#include "srvDocument.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

namespace srv {

std::string XmlProblem(const std::string& text) {
  // Leading blanks and a byte-order mark are all that may precede the '<':
  // anything else would be taken for a file name by the driver.
  size_t i = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i >= text.size() || text[i] != '<') return "the document must be XML text starting with '<'";
  if (text.find('\0') != std::string::npos) return "the document contains a NUL character";
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) return std::string("the document is not well-formed XML: ") + r.description() + " at offset " +
                 std::to_string(r.offset);
  if (!doc.document_element()) return "the document has no root element";
  return std::string();
}

namespace {
// A fiscal document type that closes a receipt: the register's last closed
// document number moves when it is stored.
bool ReceiptType(const std::string& type) {
  for (const char* t : {"Receipt", "Invoice", "ReturnDeletion", "Deletion", "ReturnReceipt", "Return",
                        "CorrectionReceipt", "CorrectionReceipt2"})
    if (type == t) return true;
  return false;
}
}  // namespace

TDocPlan PlanOf(const std::string& kind, const std::string& document) {
  TDocPlan plan;
  if (kind != "fiscal") return plan;
  plan.Class = TDocClass::OtherFiscal;
  pugi::xml_document doc;
  if (!doc.load_buffer(document.data(), document.size())) return plan;
  const pugi::xml_node root = doc.document_element();
  const std::string type = root.attribute("DocType").value();
  if (ReceiptType(type)) {
    plan.Class = TDocClass::Receipt;
  } else if (type == "CashInOut") {
    // The first Payment directly under the root, as the driver reads it.
    const pugi::xml_attribute v = root.child("Payment").attribute("Value");
    char* end = nullptr;
    const long long amount = std::strtoll(v.value(), &end, 10);
    if (v && end && *end == '\0' && end != v.value()) {
      plan.Class = TDocClass::CashInOut;
      plan.CashAmount = amount;
    }
  } else if (type == "Report") {
    const std::string report = root.child("Report").attribute("ReportType").value();
    if (report == "X") plan.Class = TDocClass::XReport;
    else if (report == "Z") plan.Class = TDocClass::ZReport;
    else if (report == "OpenShiftReport") plan.Class = TDocClass::OpenShift;
  }
  return plan;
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
