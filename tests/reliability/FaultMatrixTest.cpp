// Every single fault at every exchange of a document: the document is run
// once clean to learn the requests it sends, then once per (exchange, fault
// kind), on a fresh instance and on one that has already printed a receipt.
// Whatever happens on the line or in the register, the host's answer must
// agree with what the register stored:
//   - the host gets 0 exactly when the register stored the document, once;
//   - a failure saying the document may be stored comes only when the
//     register could not be asked (its port gone for good);
//   - no document is left open, and the next one prints normally.
// The sale runs always; XELO_FULL_MATRIX=1 adds the other document types.
// A table of outcomes per fault kind goes to stdout.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "reliability/MatrixSupport.h"

namespace {

using sim::TFault;
using sim::TRegisterState;

// ------------------------------------------------------------ documents ---

using rel::Doc;
using rel::Items;

// Ten items (10.00 .. 19.00, 145.00 in all), 5.00 off the receipt, 50.00 by
// card and 100.00 in cash: 10.00 change.
std::string ReferenceSale() {
  return Doc("Receipt", "<Receipt TaxType=\"0\">" + Items(10, 1000) +
                            "<Discounts><Discount Name=\"Скидка\" Value=\"-500\"/></Discounts>"
                            "<Payments><Payment TypeIndex=\"1\" Name=\"Карта\" Value=\"5000\"/>"
                            "<Payment TypeIndex=\"0\" Name=\"Наличные\" Value=\"10000\"/></Payments></Receipt>");
}

struct TDocCase {
  const char* Name;
  std::string Xml;
  // What the register counts when it stores this document.
  std::function<int64_t(const TRegisterState&)> Count;
  bool Receipt;           // the host's status carries the stored receipt's numbers
  bool Fiscal;            // stored in the FN: one fiscal document number per store
  bool Unfiscal = false;  // printed by XeloUnfiscalPrint
};

std::vector<TDocCase> Documents(bool full) {
  std::vector<TDocCase> docs;
  docs.push_back(
      {"Sale", ReferenceSale(), [](const TRegisterState& s) { return int64_t{s.ReceiptsByType[2]}; }, true, true});
  if (!full) return docs;
  docs.push_back({"Return",
                  Doc("Return", "<Receipt TaxType=\"0\">" + Items(2, 1000) +
                                    "<Payments><Payment TypeIndex=\"1\" Name=\"Карта\" Value=\"2100\"/></Payments>"
                                    "</Receipt>"),
                  [](const TRegisterState& s) { return int64_t{s.ReceiptsByType[3]}; }, true, true});
  docs.push_back({"CashIn", Doc("CashInOut", "<Payment TypeIndex=\"0\" Name=\"Размен\" Value=\"500000\"/>"),
                  [](const TRegisterState& s) { return int64_t{s.ReceiptsByType[4]}; }, false, true});
  docs.push_back({"UnfiscalWithQr",
                  "<Unfiscal><TextLine Text=\"СЧЁТ № 42\"/>"
                  "<BarCode Type=\"QRCode\" Height=\"105\" Value=\"https://example.ru/order/42\"/>"
                  "<TextLine Text=\"Ждём вас снова!\"/></Unfiscal>",
                  [](const TRegisterState& s) { return int64_t{s.ServiceDocs}; }, false, false, true});
  docs.push_back({"XReport", Doc("Report", "<Report ReportType=\"X\"/>"),
                  [](const TRegisterState& s) { return int64_t{s.XReports}; }, false, false});
  // Closed shifts: the preparation opens one, the Z report closes it.
  docs.push_back({"ZReport", Doc("Report", "<Report ReportType=\"Z\"/>"),
                  [](const TRegisterState& s) { return int64_t{s.ShiftNumber - (s.ShiftOpen ? 1 : 0)}; }, false,
                  false});
  docs.push_back({"Correction", rel::CorrectionReceipt2Xml(),
                  [](const TRegisterState& s) { return int64_t{s.DocNumber}; }, true, true});
  return docs;
}

// -------------------------------------------------------------- faults ---

using rel::FaultKinds;
using rel::kGoneMs;
using rel::kPowerMs;
using rel::MatrixTimeouts;
using rel::TFaultCase;
using rel::Times;

// Combinations the matrix shows to be wrong and that are not mended yet:
// document, command code at the faulted exchange, the fault kinds, and why.
struct TKnownFailure {
  const char* Doc;
  int Command;
  std::vector<std::string> Faults;
  const char* Reason;
};
const std::vector<TKnownFailure> kKnownFailures = {
    {"UnfiscalWithQr",
     sim::cmdCloseDoc,
     {"PowerLossAfter", "PowerLossWithHangUp"},
     "a service document leaves no number in the register and a restart voids an open one, so a slip printed just "
     "before the register lost power looks like one the restart voided: reported as failed (printed again rather "
     "than lost)"},
};

const TKnownFailure* Known(const std::string& doc, const std::string& fault, int command) {
  for (const auto& k : kKnownFailures)
    if (doc == k.Doc && command == k.Command && std::find(k.Faults.begin(), k.Faults.end(), fault) != k.Faults.end())
      return &k;
  return nullptr;
}

// ----------------------------------------------------------------- runs ---

using rel::Hex;
using rel::Open;
using rel::TRun;

int32_t Print(TRun& run, const TDocCase& doc, XeloStatus& st) {
  st = rel::NewStatus();
  return doc.Unfiscal ? run.PrintUnfiscal(doc.Xml) : run.Print(doc.Xml, st);
}

// What one faulted run showed.
struct TOutcome {
  int32_t Code = 0;
  int64_t Stored = 0;        // times the register stored the document
  bool MayBeStored = false;  // the failure says to ask the register first
  bool Lost = false;         // host 0, nothing stored
  bool Doubled = false;      // stored more than once
  bool Misreported = false;  // failure although stored, "may be stored" when it could ask, or wrong numbers
  bool LeftOpen = false;     // a document left open on the register
  bool NextFailed = false;   // the next receipt did not print normally
  std::string Detail;        // what went wrong, for the failure message
};

// The requests a clean run of `doc` sends (command codes in order).
std::vector<uint8_t> CleanSequence(const std::string& dir, int32_t number, const TDocCase& doc, bool warm,
                                   std::string& error) {
  TRun run(dir, number);
  if (run.InitCode != 0) {
    error = "init " + std::to_string(run.InitCode);
    return {};
  }
  XeloStatus st;
  if (warm && run.Print(rel::SaleXml(111), st) != 0) {
    error = "warm-up sale: " + run.LastMessage();
    return {};
  }
  run.Reg->ClearJournal();
  const TRegisterState before = run.Reg->State();
  if (Print(run, doc, st) != 0) {
    error = "clean run: " + run.LastMessage();
    return {};
  }
  if (doc.Count(run.Reg->State()) - doc.Count(before) != 1) {
    error = "clean run stored " + std::to_string(doc.Count(run.Reg->State()) - doc.Count(before)) + " documents";
    return {};
  }
  std::vector<uint8_t> codes;
  for (const auto& e : run.Reg->Journal()) codes.push_back(e.Command);
  return codes;
}

TOutcome FaultedRun(const std::string& dir, int32_t number, const TDocCase& doc, bool warm, const TFaultCase& kind,
                    int exchange) {
  TOutcome o;
  TRun run(dir, number);
  std::ostringstream why;
  if (run.InitCode != 0) {
    o.NextFailed = true;
    o.Detail = "init failed";
    return o;
  }
  sim::TSimulator& reg = *run.Reg;
  XeloStatus st;
  if (warm && run.Print(rel::SaleXml(111), st) != 0) {
    o.NextFailed = true;
    o.Detail = "warm-up sale failed: " + run.LastMessage();
    return o;
  }
  const TRegisterState before = reg.State();

  reg.InjectFault(rel::AimedAt(kind, exchange));
  o.Code = Print(run, doc, st);
  const std::string message = run.LastMessage();
  run.WaitBack(kGoneMs + 2000);
  reg.ClearFaults();
  const TRegisterState after = reg.State();

  o.Stored = doc.Count(after) - doc.Count(before);
  const int64_t fiscalDocs = after.DocNumber - before.DocNumber;
  const std::string unknown = TProto::kCloseOutcomeUnknown;
  o.MayBeStored = o.Code != 0 && message.compare(0, unknown.size(), unknown) == 0;
  why << "code " << o.Code << " \"" << message << "\", stored " << o.Stored << ", fiscal documents " << fiscalDocs;

  o.Lost = o.Code == 0 && o.Stored == 0;
  o.Doubled = o.Stored > 1 || (doc.Fiscal && fiscalDocs > 1);
  if (o.MayBeStored && !kind.PortGone) o.Misreported = true;
  if (o.Code != 0 && o.Stored >= 1 && !(o.MayBeStored && kind.PortGone)) o.Misreported = true;
  if (o.Code == 0 && doc.Receipt && st.LastDocNum != after.Last.DocNumber) {
    o.Misreported = true;
    why << ", host told document " << st.LastDocNum << " for " << after.Last.DocNumber;
  }
  if (!kind.PortGone && Open(after)) {
    o.LeftOpen = true;
    why << ", document type " << after.Doc.Type << " left open at stage " << after.Doc.Stage;
  }

  // The next receipt prints normally and nothing stays open.
  const TRegisterState beforeNext = reg.State();
  const int32_t next = run.Print(rel::SaleXml(333), st);
  const TRegisterState afterNext = reg.State();
  if (next != 0 || rel::Sales(afterNext) - rel::Sales(beforeNext) != 1) {
    o.NextFailed = true;
    why << ", next receipt: code " << next << " \"" << run.LastMessage() << "\", stored "
        << rel::Sales(afterNext) - rel::Sales(beforeNext);
  }
  if (Open(afterNext)) {
    o.LeftOpen = true;
    why << ", document type " << afterNext.Doc.Type << " open after the next receipt";
  }
  o.Detail = why.str();
  return o;
}

struct TRow {
  int Runs = 0, Host0 = 0, Stored = 0, Lost = 0, Doubled = 0, Misreported = 0, LeftOpen = 0, NextFailed = 0;
};

void RunMatrix(const std::vector<TDocCase>& docs) {
  rel::TScratch scratch;
  rel::TShortLink link(MatrixTimeouts());
  const std::vector<TFaultCase> kinds = FaultKinds();

  struct TJob {
    size_t Doc;
    bool Warm;
    size_t Kind;
    int Exchange;
    int Command;
  };
  std::vector<TJob> jobs;
  for (size_t d = 0; d < docs.size(); ++d)
    for (bool warm : {false, true}) {
      std::string error;
      const std::vector<uint8_t> seq = CleanSequence(scratch.Path(std::string("clean_") + docs[d].Name +
                                                                  (warm ? "_warm" : "")),
                                                     300, docs[d], warm, error);
      ASSERT_FALSE(seq.empty()) << docs[d].Name << (warm ? " warm: " : " fresh: ") << error;
      std::printf("%s, %s instance: %zu exchanges:", docs[d].Name, warm ? "warm" : "fresh", seq.size());
      for (uint8_t c : seq) std::printf(" %s", Hex(c).c_str());
      std::printf("\n");
      for (size_t k = 0; k < kinds.size(); ++k)
        for (size_t n = 0; n < seq.size(); ++n) jobs.push_back({d, warm, k, int(n), seq[n]});
    }

  std::vector<TOutcome> outcomes(jobs.size());
  rel::RunParallel(jobs.size(), [&](size_t i, int worker) {
    const TJob& j = jobs[i];
    outcomes[i] = FaultedRun(scratch.Path("run" + std::to_string(i)), 310 + worker, docs[j.Doc], j.Warm, kinds[j.Kind],
                             j.Exchange);
  });

  std::map<std::pair<size_t, size_t>, TRow> rows;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const TJob& j = jobs[i];
    const TOutcome& o = outcomes[i];
    TRow& r = rows[{j.Doc, j.Kind}];
    ++r.Runs;
    r.Host0 += o.Code == 0;
    r.Stored += o.Stored >= 1;
    r.Lost += o.Lost;
    r.Doubled += o.Doubled;
    r.Misreported += o.Misreported;
    r.LeftOpen += o.LeftOpen;
    r.NextFailed += o.NextFailed;
    const bool bad = o.Lost || o.Doubled || o.Misreported || o.LeftOpen || o.NextFailed;
    if (!bad) continue;
    const std::string label = std::string(docs[j.Doc].Name) + (j.Warm ? " (warm)" : " (fresh)") + ", exchange " +
                              std::to_string(j.Exchange + 1) + " (command " + Hex(j.Command) + "), " +
                              kinds[j.Kind].Name;
    if (const TKnownFailure* k = Known(docs[j.Doc].Name, kinds[j.Kind].Name, j.Command)) {
      std::printf("known failure: %s: %s [%s]\n", label.c_str(), o.Detail.c_str(), k->Reason);
      continue;
    }
    ADD_FAILURE() << label << ": " << o.Detail;
  }

  std::printf(
      "\n| document | fault | runs | host 0 | stored | lost | doubled | misreported | left open | next failed |\n"
      "|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [key, r] : rows)
    std::printf("| %s | %s | %d | %d | %d | %d | %d | %d | %d | %d |\n", docs[key.first].Name, kinds[key.second].Name,
                r.Runs, r.Host0, r.Stored, r.Lost, r.Doubled, r.Misreported, r.LeftOpen, r.NextFailed);
  std::fflush(stdout);
}

// A slip whose open the register carried out but whose answer never came
// back: the failure must not leave the service document open on the register.
TEST(FaultMatrixFinding, UnfiscalOpenWithItsAnswerLostLeavesNothingOpen) {
  rel::TScratch scratch;
  rel::TShortLink link(MatrixTimeouts());
  TRun run(scratch.Path("run"), 320);
  ASSERT_EQ(run.InitCode, 0);
  run.Reg->InjectFault(Times(TFault::Drop(sim::cmdOpenDoc), MatrixTimeouts().Attempts));
  EXPECT_NE(XeloUnfiscalPrint(run.Number, "<Unfiscal><TextLine Text=\"Стол 7\"/></Unfiscal>", 0), 0);
  run.Reg->ClearFaults();
  ASSERT_FALSE(run.Reg->Requests(sim::cmdOpenDoc).empty());
  EXPECT_TRUE(run.Reg->Requests(sim::cmdOpenDoc).front().Executed);
  EXPECT_EQ(run.Reg->State().Doc.Type, 0);
}

// A report printed but whose answer never came back is reported printed; a
// report the register refused is reported failed; a report cut off before the
// command ran fails without the "may be stored" text, since the register could
// be asked.
TEST(FaultMatrixFinding, ReportOutcomeIsAskedOfTheRegister) {
  struct TCase {
    const char* Report;
    int Command;
    std::function<TFault(int)> Make;
    bool Printed;
  };
  const int attempts = MatrixTimeouts().Attempts;
  const std::vector<TCase> cases = {
      {"X", sim::cmdPrintXreport, [&](int c) { return Times(TFault::Drop(c), attempts); }, true},
      {"Z", sim::cmdPrintZreport, [&](int c) { return Times(TFault::Drop(c), attempts); }, true},
      {"X", sim::cmdPrintXreport, [](int c) { return TFault::PowerOff(kPowerMs, c, true); }, true},
      {"Z", sim::cmdPrintZreport, [](int c) { return TFault::PowerOff(kPowerMs, c, true); }, true},
      {"X", sim::cmdPrintXreport, [](int c) { return TFault::PowerOff(kPowerMs, c, false); }, false},
      {"Z", sim::cmdPrintZreport, [](int c) { return TFault::PowerOff(kPowerMs, c, false); }, false},
      {"X", sim::cmdPrintXreport, [](int c) { return TFault::Refuse(c, 0x08); }, false},
      {"Z", sim::cmdPrintZreport, [](int c) { return TFault::Refuse(c, 0x08); }, false},
  };
  rel::TScratch scratch;
  rel::TShortLink link(MatrixTimeouts());
  int i = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Report) + " report, case " + std::to_string(i));
    TRun run(scratch.Path("run" + std::to_string(i++)), 321);
    ASSERT_EQ(run.InitCode, 0);
    XeloStatus st;
    ASSERT_EQ(run.Print(rel::SaleXml(111), st), 0);  // the shift is open
    const auto reports = [&] {
      const TRegisterState s = run.Reg->State();
      return c.Command == sim::cmdPrintXreport ? int64_t{s.XReports} : int64_t{s.ShiftNumber - (s.ShiftOpen ? 1 : 0)};
    };
    const int64_t before = reports();
    run.Reg->InjectFault(c.Make(c.Command));
    const int32_t code = run.Print(Doc("Report", std::string("<Report ReportType=\"") + c.Report + "\"/>"), st);
    const std::string message = run.LastMessage();
    run.WaitBack(2000);
    run.Reg->ClearFaults();
    EXPECT_EQ(reports() - before, c.Printed ? 1 : 0);
    EXPECT_EQ(code == 0, c.Printed) << message;
    EXPECT_EQ(message.find(TProto::kCloseOutcomeUnknown), std::string::npos) << message;
    EXPECT_EQ(run.Print(rel::SaleXml(222), st), 0) << run.LastMessage();
  }
}

bool FullMatrix() {
  const char* v = std::getenv("XELO_FULL_MATRIX");
  return v && *v && std::string(v) != "0";
}

TEST(FaultMatrix, EveryFaultAtEveryExchangeOfTheSaleKeepsHostAndRegisterAgreed) { RunMatrix(Documents(false)); }

TEST(FaultMatrix, EveryFaultAtEveryExchangeOfEveryDocumentType) {
  if (!FullMatrix()) GTEST_SKIP() << "set XELO_FULL_MATRIX=1 to run the other document types";
  std::vector<TDocCase> docs = Documents(true);
  docs.erase(docs.begin());  // the sale has its own test
  // XELO_MATRIX_DOCS=XReport,ZReport narrows the run to those documents.
  if (const char* only = std::getenv("XELO_MATRIX_DOCS"); only && *only) {
    const std::string list = std::string(",") + only + ",";
    docs.erase(std::remove_if(docs.begin(), docs.end(),
                              [&](const TDocCase& d) {
                                return list.find(std::string(",") + d.Name + ",") == list.npos;
                              }),
               docs.end());
  }
  RunMatrix(docs);
}

}  // namespace
