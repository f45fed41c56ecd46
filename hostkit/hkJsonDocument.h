#pragma once
// The JSON form of the driver's documents: a JSON object with decimal
// amounts and named VAT rates, payment kinds and document types, turned into
// the XML document the driver reads. One table of fields per element drives
// the mapping, the checks and the JSON Schema, so the three cannot disagree.
#include <string>

#include <nlohmann/json.hpp>

namespace hostkit {

enum class TJsonKind { Fiscal, Unfiscal, Program };

// The XML document, or the first problem: "<JSON Pointer>: <what was
// expected>" ("/items/2/quantity: \"1,5\" is not a decimal with at most
// three digits after the point"). Exactly one of the two is non-empty.
struct TJsonMapped {
  std::string Xml;
  std::string Problem;
};

// Pure: the same document always maps to the same XML.
TJsonMapped MapJsonDocument(TJsonKind kind, const nlohmann::json& document);

// The JSON Schema (draft 2020-12 subset: type, properties, required, enum,
// pattern, items, oneOf) of the documents of `kind`.
nlohmann::json JsonDocumentSchema(TJsonKind kind);

}  // namespace hostkit
