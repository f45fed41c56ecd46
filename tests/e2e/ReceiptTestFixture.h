#pragma once
// Receipts end to end: the driver's exports against the simulator, with
// short link time-outs and the shared builder of fiscal documents.
#include <cstdint>
#include <string>
#include <vector>

#include "common/uCrashDump.h"
#include "device/uProto.h"
#include "support/ReceiptXml.h"
#include "tests/e2e/E2eFixture.h"

namespace e2e {

// The shared document builder, under the names these tests know.
using support::DocXml;
using support::ItemXml;
using support::PayXml;
using support::TItemXml;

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
