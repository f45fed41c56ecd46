#pragma once
// Receipts end to end: the driver's exports against the simulator, with
// short link time-outs and small builders for fiscal documents.
#include <cstdint>
#include <string>
#include <vector>

#include "common/uCrashDump.h"
#include "device/uProto.h"
#include "tests/e2e/E2eFixture.h"

namespace e2e {

// One item of a test receipt.
struct TItemXml {
  std::string Name = "Хлеб";
  std::string Code = "A1";
  int64_t Quantity = 1000;
  int64_t Price = 5000;
  int Tax = 1;
  int Department = 1;
  std::string Attrs;  // extra attributes, e.g. " ItemKind='1'"
  std::string Inner;  // extra child elements
};

inline std::string ItemXml(const TItemXml& i) {
  return "<Item Name='" + i.Name + "' Code='" + i.Code + "' Quantity='" + std::to_string(i.Quantity) +
         "' PriceToPay='" + std::to_string(i.Price) + "' Department='" + std::to_string(i.Department) + "'" + i.Attrs +
         "><Taxes><Tax TaxRateIndex='" + std::to_string(i.Tax) + "'/></Taxes>" + i.Inner + "</Item>";
}

inline std::string PayXml(int type, int64_t value, const std::string& name = "Оплата") {
  return "<Payment TypeIndex='" + std::to_string(type) + "' Value='" + std::to_string(value) + "' Name='" + name +
         "'/>";
}

// A fiscal document: items and payments are inner XML of Items and Payments;
// `receiptExtra` goes inside Receipt, `headerExtra` inside Header, `rootExtra`
// under the root.
inline std::string DocXml(const std::string& docType, const std::string& items, const std::string& payments,
                          const std::string& rootExtra = "", const std::string& headerExtra = "",
                          const std::string& receiptExtra = "") {
  return "<?xml version='1.0' encoding='utf-8'?><FiscalDocument DocType='" + docType +
         "'><Header><Operator Name='Кассир Иванова'/>" + headerExtra + "</Header><Receipt TaxType='0'><Items>" +
         items + "</Items><Payments>" + payments + "</Payments>" + receiptExtra + "</Receipt>" + rootExtra +
         "</FiscalDocument>";
}

class TReceiptTest : public TE2eTest {
 protected:
  void SetUp() override {
    TE2eTest::SetUp();
    SetDumpFilePath((LogsDir / "crash.stk").string());
  }
  void TearDown() override {
    TE2eTest::TearDown();
    SetDumpFilePath("");
  }

  // The idle register of every receipt test: document number 40 so far.
  void StartIdle(const std::function<void(sim::TRegisterState&)>& change = {}) {
    TE2eTest::StartIdle([&](sim::TRegisterState& s) {
      s.DocNumber = 40;
      if (change) change(s);
    });
  }

  int32_t Fiscal(const std::string& xml, XeloStatus* status = nullptr, int32_t* filled = nullptr) {
    XeloStatus local = NewStatus();
    return XeloFiscalDocument(Number, xml.c_str(), status ? status : &local, filled);
  }

  // Command codes of the journal, in order.
  std::vector<int> Commands() {
    std::vector<int> out;
    for (const auto& e : Sim().Journal()) out.push_back(e.Command);
    return out;
  }
  // The journal entries of one command.
  std::vector<sim::TJournalEntry> Sent(uint8_t command) { return Sim().Requests(command); }
  // The request fields of an entry, UTF-8.
  static std::vector<std::string> Fields(const sim::TJournalEntry& e) {
    std::vector<std::string> out;
    for (size_t n = 1; n <= e.Fields.size(); ++n) out.push_back(e.Field(n));
    return out;
  }
  bool DocumentOpen() { return Sim().State().Doc.Type != 0; }
};

}  // namespace e2e
