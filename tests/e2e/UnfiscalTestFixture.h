#pragma once
// Non-fiscal printing, reports, cash, programming and marking checks end to
// end: the driver's exports against the simulator with short link time-outs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/uLog.h"
#include "device/uProto.h"
#include "support/ReceiptXml.h"
#include "tests/e2e/E2eFixture.h"

namespace e2e {

class TUnfTest : public TE2eTest {
 protected:
  int32_t Unfiscal(const std::string& body) {
    const std::string xml = "<?xml version='1.0' encoding='utf-8'?><Unfiscal>" + body + "</Unfiscal>";
    return XeloUnfiscalPrint(Number, xml.c_str(), 0);
  }
  int32_t Fiscal(const std::string& xml, XeloStatus* status = nullptr, int32_t* filled = nullptr) {
    XeloStatus local = NewStatus();
    return XeloFiscalDocument(Number, xml.c_str(), status ? status : &local, filled);
  }
  // A fiscal document of `docType` with a header operator and `inner` under the root.
  static std::string Doc(const std::string& docType, const std::string& inner, const std::string& header = "") {
    return support::PetrovaDocXml(docType, inner, header);
  }
  // An item with one tax and `inner` child elements.
  static std::string Item(const std::string& inner = "", const std::string& name = "Товар") {
    return support::ItemXml({.Name = name, .Inner = inner});
  }
  // A paid sale receipt of the items.
  static std::string Sale(const std::string& items, const std::string& header = "") {
    return support::TReceiptXml{.Operator = "Кассир Петрова", .HeaderExtra = header, .Items = items}
        .Pay({0, 100000, "Нал", ""})
        .Xml();
  }

  // Requests of one command since the last ClearJournal().
  std::vector<sim::TJournalEntry> Sent(uint8_t command) { return Sim().Requests(command); }
  // All request fields in UTF-8.
  static std::vector<std::string> Fields(const sim::TJournalEntry& e) {
    std::vector<std::string> out;
    for (size_t i = 1; i <= e.Fields.size(); ++i) out.push_back(e.Field(i));
    return out;
  }
  // Command codes received, in order.
  std::vector<int> Codes() {
    std::vector<int> out;
    for (const auto& e : Sim().Journal()) out.push_back(e.Command);
    return out;
  }
  // Command codes with the first field, for commands with sub-requests.
  std::vector<std::string> CodesWithCase(const std::vector<uint8_t>& withCase) {
    std::vector<std::string> out;
    for (const auto& e : Sim().Journal()) {
      std::string s = StrFormat("%02X", e.Command);
      for (uint8_t c : withCase)
        if (c == e.Command) s += "/" + e.Field(1);
      out.push_back(s);
    }
    return out;
  }
  bool DocumentOpen() { return Sim().State().Doc.Type != 0; }
};

}  // namespace e2e
