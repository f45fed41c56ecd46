// Documents in sequence: for every ordered pair of document kinds the first
// runs cleanly, then the second with every fault kind at every one of its
// exchanges, in one instance, on an FFD 1.05 and an FFD 1.2 register. A
// driver that keeps state from one document to the next (the last closed
// receipt, a command being built) shows its faults only here.
//
// Each run is judged by the register's own record, never by the driver's
// belief: the journal of the second document's call and the register's
// counters. The invariant: a call that returned 0 has its storing command
// (one table below) executed in the journal exactly as often as the
// document needs (once, or not at all for an open-shift report on an open
// shift), and a call that failed has none, unless its failure says the
// register could not be asked ("outcome unknown", a column of its own).
//
// The test command runs every pair cleanly and a random sample of the
// faulted runs; the run prints the XELO_PAIRS_SEED=N that picks the same
// sample again. XELO_FULL_PAIRS=1 runs the whole table.
// Other knobs: XELO_PAIRS_RUNS (faulted runs in the sample), XELO_PAIRS_WORKERS
// (parallel runs), XELO_PAIRS_FFD=2|4, XELO_PAIRS_SECOND=Sale,Corr105 and
// XELO_PAIRS_FAULTS=PortBack,RequestLost (only those registers, second
// documents, fault kinds).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "reliability/MatrixSupport.h"

namespace {

using rel::Doc;
using rel::Items;
using rel::TFaultCase;
using rel::TRun;
using sim::TJournalEntry;
using sim::TRegisterState;

// ------------------------------------------------------------- kinds ---

// A document kind and how the register's record shows it was stored.
struct TKind {
  const char* Name;
  std::string Xml;
  bool Unfiscal;          // printed by XeloUnfiscalPrint
  std::vector<int> Ffds;  // FFD versions of the registers that offer it
  int Storing;            // the command that stores it; -1: it stores nothing
  // Documents of this kind the register holds (counted before and after).
  std::function<int64_t(const TRegisterState&)> Count;
  bool Receipt = false;            // the host's status carries the stored receipt's number
  bool OnlyOnClosedShift = false;  // stores only when the shift was closed (open-shift report)
};

const int kFfd105 = 2, kFfd12 = 4;

std::string Report(const char* type) { return Doc("Report", std::string("<Report ReportType=\"") + type + "\"/>"); }

const std::vector<TKind>& Kinds() {
  static const std::vector<TKind> kinds = [] {
    const std::vector<int> both = {kFfd105, kFfd12};
    auto byType = [](size_t type) {
      return [type](const TRegisterState& s) { return int64_t{s.ReceiptsByType[type]}; };
    };
    std::vector<TKind> k;
    // 21.00: 10.00 by card, 20.00 in cash, 9.00 change.
    k.push_back({"Sale",
                 Doc("Receipt", "<Receipt TaxType=\"0\">" + Items(2, 1000) +
                                    "<Payments><Payment TypeIndex=\"1\" Name=\"Карта\" Value=\"1000\"/>"
                                    "<Payment TypeIndex=\"0\" Name=\"Наличные\" Value=\"2000\"/></Payments></Receipt>"),
                 false, both, sim::cmdCloseDoc, byType(2), true});
    k.push_back({"Return",
                 Doc("Return", "<Receipt TaxType=\"0\">" + Items(1, 1000) +
                                   "<Payments><Payment TypeIndex=\"1\" Name=\"Карта\" Value=\"1000\"/></Payments>"
                                   "</Receipt>"),
                 false, both, sim::cmdCloseDoc, byType(3), true});
    k.push_back({"Corr105", rel::kOneCommandCorrection, false, {kFfd105}, sim::cmdPrintCorrRec, byType(2)});
    k.push_back({"Corr11", rel::CorrectionReceipt2Xml(), false, {kFfd12}, sim::cmdCloseDoc, byType(2), true});
    k.push_back({"CashIn", Doc("CashInOut", "<Payment TypeIndex=\"0\" Name=\"Размен\" Value=\"500000\"/>"), false, both,
                 sim::cmdCloseDoc, byType(4)});
    k.push_back({"CashOut", Doc("CashInOut", "<Payment TypeIndex=\"0\" Name=\"Инкассация\" Value=\"-50000\"/>"), false,
                 both, sim::cmdCloseDoc, byType(5)});
    k.push_back({"XReport", Report("X"), false, both, sim::cmdPrintXreport,
                 [](const TRegisterState& s) { return int64_t{s.XReports}; }});
    k.push_back({"ZReport", Report("Z"), false, both, sim::cmdPrintZreport,
                 [](const TRegisterState& s) { return int64_t{s.ShiftNumber - (s.ShiftOpen ? 1 : 0)}; }});
    TKind openShift{
        "OpenShift", Report("OpenShiftReport"), false,
        both,        sim::cmdOpenShift,         [](const TRegisterState& s) { return int64_t{s.ShiftNumber}; }};
    openShift.OnlyOnClosedShift = true;
    k.push_back(openShift);
    k.push_back({"Slip",
                 "<Unfiscal><TextLine Text=\"СЧЁТ № 42\"/>"
                 "<BarCode Type=\"QRCode\" Height=\"105\" Value=\"https://example.ru/order/42\"/>"
                 "<TextLine Text=\"Ждём вас снова!\"/></Unfiscal>",
                 true, both, sim::cmdCloseDoc, [](const TRegisterState& s) { return int64_t{s.ServiceDocs}; }});
    k.push_back({"Marking",
                 Doc("CheckMarking",
                     "<Receipt><Items><Item Code=\"04006381333931\" Name=\"Сигареты Тестовые\" Quantity=\"1000\" "
                     "PriceToPay=\"18900\" Department=\"2\" QuantityUnitType=\"0\"><Taxes><Tax TaxRateIndex=\"0\"/>"
                     "</Taxes><MarkingData Value=\"MDEwNDAwNjM4MTMzMzkzMTIxNS1FUXMseVQoTnEhYR05MUVFMDYdOTJyT3dYRjZsVz"
                     "FjR25QVnZDYjlnaHp4cTdFSGo2QWErbEcyRk04YlA2dzNJPQ==\" EstimatedStatus=\"1\"/></Item></Items>"
                     "</Receipt>"),
                 false,
                 {kFfd12},
                 -1,
                 nullptr});
    return k;
  }();
  return kinds;
}

// Registers: the FFD version and enough cash in the drawer for a cash out.
sim::TConfig Register(int ffd) {
  sim::TConfig config;
  config.Register.FfdVersion = ffd;
  config.Register.Cash = 1000000;
  return config;
}

// ---------------------------------------------------- known failures ---

// Combinations the matrix shows to be wrong and that are not mended yet:
// the documents run before in the instance, the judged one, the fault kinds
// (empty: any, the clean run included) and the command at the faulted
// exchange (-1: any, kCleanRun: the clean run), and why.
struct TKnownFailure {
  int Ffd;                                                             // 0: either register
  std::function<bool(const std::vector<std::string>& before)> Before;  // nullptr: anything before
  std::string Kind;
  std::vector<std::string> Faults;
  int Command;
  const char* Reason;
};

constexpr int kCleanRun = 0x100;

const std::vector<TKnownFailure>& KnownFailures() {
  static const std::vector<TKnownFailure> known = {
      {0,
       nullptr,
       "Slip",
       {"PowerLossAfter", "PowerLossWithHangUp"},
       sim::cmdCloseDoc,
       "a service document leaves no number in the register and a restart voids an open one, so a slip printed "
       "just before the register lost power looks like one the restart voided: reported as failed (printed again "
       "rather than lost)"},
  };
  return known;
}

bool Matches(const TKnownFailure& k, int ffd, const std::vector<std::string>& before, const std::string& kind,
             const std::string& fault, int command) {
  return (k.Ffd == 0 || k.Ffd == ffd) && (!k.Before || k.Before(before)) && k.Kind == kind &&
         (k.Faults.empty() || std::find(k.Faults.begin(), k.Faults.end(), fault) != k.Faults.end()) &&
         (k.Command == -1 || k.Command == command);
}

// --------------------------------------------------------------- runs ---

// What one run of a pair showed.
struct TOutcome {
  int32_t Code = -1;
  int64_t Stored = 0;           // documents of the second kind the register gained
  int Journaled = 0;            // executed, accepted storing commands in the call's journal
  int Expected = 1;             // storing commands a success needs
  bool Unknown = false;         // failed saying the register could not be asked
  bool Lost = false;            // host 0, nothing stored
  bool Doubled = false;         // stored more than once
  bool Misreported = false;     // failed although stored, or wrong numbers
  bool LeftOpen = false;        // a document (or an accepted marking code) left in the register
  bool NextFailed = false;      // the clean sale after it did not print once
  bool NotJournaled = false;    // host 0 without the storing command in the journal
  bool SetupFailed = false;     // the instance or the first document did not work (the run says nothing)
  bool CleanFailed = false;     // a call without a fault failed
  bool Misaimed = false;        // the fault hit another exchange than the one aimed at
  bool Foreign = false;         // another host reached the register or held its port meanwhile
  std::string ForeignPassword;  // the password another host's requests carried
  int Attempts = 1;             // runs it took (one more after each run another host disturbed)
  std::string Detail;
  bool Bad() const {
    return Lost || Doubled || Misreported || LeftOpen || NextFailed || NotJournaled || SetupFailed || CleanFailed ||
           Misaimed;
  }
};

int StoringCommands(const std::vector<TJournalEntry>& journal, int command) {
  if (command < 0) return 0;
  return int(std::count_if(journal.begin(), journal.end(),
                           [&](const TJournalEntry& e) { return e.Command == command && e.Executed && e.Error == 0; }));
}

std::string Commands(const std::vector<TJournalEntry>& journal) {
  std::string s;
  for (const auto& e : journal) {
    s += (s.empty() ? "" : " ") + rel::Hex(e.Command);
    if (e.Repeated)
      s += "(repeat)";
    else if (!e.Executed)
      s += "(not done)";
    else if (e.Error)
      s += "(error " + rel::Hex(e.Error) + ")";
    if (!e.Fault.empty()) s += "[" + e.Fault + "]";
  }
  return s;
}

struct TPair {
  int Ffd;
  const TKind* First;
  const TKind* Second;
  std::string Label() const {
    return std::string("FFD ") + (Ffd == kFfd105 ? "1.05" : "1.2") + ", " + First->Name + " then " + Second->Name;
  }
};

int32_t Print(TRun& run, const TKind& kind, XeloStatus& st) {
  st = rel::NewStatus();
  return kind.Unfiscal ? run.PrintUnfiscal(kind.Xml) : run.Print(kind.Xml, st);
}

// Judges one call of `kind` by the register's record: its counters before
// and after, and the requests of the call.
void Judge(TOutcome& o, const TKind& kind, const TRegisterState& before, const TRegisterState& after,
           const std::string& message, const XeloStatus& st, const std::vector<TJournalEntry>& call, bool portGone,
           std::ostringstream& why) {
  o.Stored = kind.Count ? kind.Count(after) - kind.Count(before) : 0;
  o.Journaled = StoringCommands(call, kind.Storing);
  o.Expected = kind.Storing < 0 || (kind.OnlyOnClosedShift && before.ShiftOpen) ? 0 : 1;
  const std::string unknown = TProto::kCloseOutcomeUnknown;
  o.Unknown = o.Code != 0 && message.compare(0, unknown.size(), unknown) == 0;
  why << "code " << o.Code << " \"" << message << "\", stored " << o.Stored << ", storing command "
      << (kind.Storing < 0 ? std::string("none") : rel::Hex(kind.Storing)) << " done " << o.Journaled
      << " times; journal: " << Commands(call);

  o.Lost = o.Code == 0 && o.Stored < o.Expected;
  o.NotJournaled = o.Code == 0 && o.Journaled < o.Expected;
  o.Doubled = o.Stored > 1 || o.Journaled > 1;
  if (o.Code != 0 && !o.Unknown && (o.Stored > 0 || o.Journaled > 0)) o.Misreported = true;
  if (kind.Count && o.Stored != o.Journaled) {
    o.Misreported = true;
    why << "; the register's counters and its journal disagree";
  }
  if (o.Code == 0 && kind.Receipt && st.LastDocNum != after.Last.DocNumber) {
    o.Misreported = true;
    why << "; host told document " << st.LastDocNum << " for " << after.Last.DocNumber;
  }
  if (!portGone && (rel::Open(after) || !after.AcceptedCodes.empty())) {
    o.LeftOpen = true;
    why << "; left in the register: document type " << after.Doc.Type << " at stage " << after.Doc.Stage << ", "
        << after.AcceptedCodes.size() << " accepted marking codes";
  }
}

// The port could not be locked: another process has it open.
bool HeldElsewhere(const std::string& message) { return message.find("flock(") != std::string::npos; }

// Notes another host's requests in the journal.
void NoteForeign(TOutcome& o, const std::vector<TJournalEntry>& journal) {
  const std::string password = rel::ForeignPassword(journal);
  if (password.empty()) return;
  o.Foreign = true;
  if (o.ForeignPassword.empty()) o.ForeignPassword = password;
}

// One call of `kind` with `fault` armed at `exchange` (nullptr: none),
// judged into `o`; `call` gets the call's requests.
void Call(TRun& run, const TKind& kind, const TFaultCase* fault, int exchange, TOutcome& o,
          std::vector<TJournalEntry>& call, std::ostringstream& why) {
  sim::TSimulator& reg = *run.Reg;
  const TRegisterState before = reg.State();
  NoteForeign(o, reg.Journal());
  reg.ClearJournal();
  if (fault) reg.InjectFault(rel::AimedAt(*fault, exchange));
  XeloStatus st;
  o.Code = Print(run, kind, st);
  const std::string message = run.LastMessage();
  call = reg.Journal();
  NoteForeign(o, call);
  o.Foreign = o.Foreign || HeldElsewhere(message);
  if (fault) {
    run.WaitBack(rel::kGoneMs + 2000);
    reg.ClearFaults();
  }
  Judge(o, kind, before, reg.State(), message, st, call, fault && fault->PortGone, why);
}

// One run of a pair: the first document cleanly, then the second with
// `fault` armed (none for the clean run), then a clean sale. `journal` gets
// the second document's requests.
TOutcome RunPair(const std::string& dir, int32_t number, const TPair& pair, const TFaultCase* fault, int exchange,
                 const std::vector<uint8_t>* clean, std::vector<TJournalEntry>* journal = nullptr) {
  TOutcome o;
  std::ostringstream why;
  TRun run(dir, number, Register(pair.Ffd), pair.First->OnlyOnClosedShift ? false : true);
  sim::TSimulator& reg = *run.Reg;
  if (run.InitCode != 0) {
    o.SetupFailed = true;
    // A register just started is out of reach only while another host holds its port.
    NoteForeign(o, reg.Journal());
    o.Foreign = true;
    o.Detail = "init " + std::to_string(run.InitCode) + " \"" + run.LastMessage() + "\"";
    return o;
  }
  XeloStatus st;
  if (Print(run, *pair.First, st) != 0) {
    o.SetupFailed = true;
    NoteForeign(o, reg.Journal());
    o.Foreign = o.Foreign || HeldElsewhere(run.LastMessage());
    o.Detail = std::string("the first document failed: ") + run.LastMessage();
    return o;
  }
  std::vector<TJournalEntry> call;
  Call(run, *pair.Second, fault, exchange, o, call, why);
  if (journal) *journal = call;
  o.CleanFailed = !fault && o.Code != 0;

  // The fault went to the exchange it was aimed at, after the same requests.
  if (fault && clean) {
    const auto hit = std::find_if(call.begin(), call.end(), [](const TJournalEntry& e) { return !e.Fault.empty(); });
    const size_t at = size_t(hit - call.begin());
    bool same = at == size_t(exchange) && at < clean->size() && hit->Command == (*clean)[at];
    for (size_t i = 0; same && i < at; ++i) same = call[i].Command == (*clean)[i];
    if (!same) {
      o.Misaimed = true;
      why << "; aimed at exchange " << exchange + 1 << ", hit " << (hit == call.end() ? 0 : at + 1);
    }
  }

  // A clean sale after it prints once, and leaves nothing open.
  NoteForeign(o, reg.Journal());
  reg.ClearJournal();
  const TRegisterState beforeNext = reg.State();
  const int32_t next = run.Print(rel::SaleXml(333), st);
  const TRegisterState afterNext = reg.State();
  const int nextStored = rel::Sales(afterNext) - rel::Sales(beforeNext);
  const std::vector<TJournalEntry> nextJournal = reg.Journal();
  const int nextCloses = StoringCommands(nextJournal, sim::cmdCloseDoc);
  NoteForeign(o, nextJournal);
  o.Foreign = o.Foreign || HeldElsewhere(run.LastMessage());
  if (next != 0 || nextStored != 1 || nextCloses != 1) {
    o.NextFailed = true;
    why << "; next sale: code " << next << " \"" << run.LastMessage() << "\", stored " << nextStored << ", closes done "
        << nextCloses;
  }
  if (rel::Open(afterNext)) {
    o.LeftOpen = true;
    why << "; document type " << afterNext.Doc.Type << " open after the next sale";
  }
  o.Detail = why.str();
  return o;
}

// A run again (at most three in all) while another host disturbed it and
// it went wrong: what it shows then is not the driver's doing.
TOutcome Undisturbed(const std::function<TOutcome()>& run) {
  TOutcome o = run();
  for (int attempt = 2; attempt <= 3 && o.Bad() && o.Foreign; ++attempt) {
    const std::string seen = o.ForeignPassword;
    o = run();
    o.Attempts = attempt;
    if (o.ForeignPassword.empty()) o.ForeignPassword = seen;
  }
  return o;
}

// -------------------------------------------------------------- table ---

struct TRow {
  int Runs = 0, Host0 = 0, Stored = 0, Lost = 0, Doubled = 0, Misreported = 0, Unknown = 0, LeftOpen = 0,
      NextFailed = 0, NotJournaled = 0;
  void Add(const TOutcome& o) {
    ++Runs;
    Host0 += o.Code == 0;
    Stored += o.Stored >= 1;
    Lost += o.Lost;
    Doubled += o.Doubled;
    Misreported += o.Misreported;
    Unknown += o.Unknown;
    LeftOpen += o.LeftOpen;
    NextFailed += o.NextFailed;
    NotJournaled += o.NotJournaled;
  }
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool InList(const std::string& list, const std::string& name) {
  return list.empty() || ("," + list + ",").find("," + name + ",") != std::string::npos;
}

TEST(PairMatrix, EveryFaultAtEveryExchangeOfTheSecondDocumentKeepsHostAndRegisterAgreed) {
  const bool full = !Env("XELO_FULL_PAIRS").empty() && Env("XELO_FULL_PAIRS") != "0";
  const std::string seedText = Env("XELO_PAIRS_SEED");
  const uint64_t seed = seedText.empty()
                            ? uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007u
                            : std::stoull(seedText);
  // Bounded for the test command: every pair cleanly and this many faulted
  // runs take a minute and a half on two cores.
  const size_t sampleRuns = Env("XELO_PAIRS_RUNS").empty() ? 1000 : std::stoul(Env("XELO_PAIRS_RUNS"));
  const int workers = Env("XELO_PAIRS_WORKERS").empty() ? 8 : std::stoi(Env("XELO_PAIRS_WORKERS"));
  const std::string ffdFilter = Env("XELO_PAIRS_FFD"), secondFilter = Env("XELO_PAIRS_SECOND"),
                    faultFilter = Env("XELO_PAIRS_FAULTS");

  rel::TScratch scratch;
  rel::TShortLink link(rel::MatrixTimeouts());
  const std::vector<TFaultCase> faults = rel::FaultKinds();
  const int64_t t0 = rel::NowMs();

  std::vector<TPair> pairs;
  for (int ffd : {kFfd105, kFfd12}) {
    if (!InList(ffdFilter, std::to_string(ffd))) continue;
    for (const TKind& first : Kinds())
      for (const TKind& second : Kinds()) {
        const auto offers = [&](const TKind& k) { return std::count(k.Ffds.begin(), k.Ffds.end(), ffd) > 0; };
        if (offers(first) && offers(second) && InList(secondFilter, second.Name))
          pairs.push_back({ffd, &first, &second});
      }
  }

  // Every pair cleanly: the second document's requests, and its own verdict.
  std::vector<TOutcome> cleanOutcomes(pairs.size());
  std::vector<std::vector<uint8_t>> sequences(pairs.size());
  rel::RunParallel(
      pairs.size(),
      [&](size_t i, int worker) {
        std::vector<TJournalEntry> journal;
        int attempt = 0;
        cleanOutcomes[i] = Undisturbed([&] {
          return RunPair(scratch.Path("clean" + std::to_string(i) + "_" + std::to_string(++attempt)), 400 + worker,
                         pairs[i], nullptr, -1, nullptr, &journal);
        });
        for (const auto& e : journal) sequences[i].push_back(e.Command);
      },
      workers);

  struct TJob {
    size_t Pair;
    size_t Fault;
    int Exchange;
  };
  std::vector<TJob> jobs;
  for (size_t p = 0; p < pairs.size(); ++p)
    for (size_t f = 0; f < faults.size(); ++f)
      for (size_t n = 0; n < sequences[p].size() && InList(faultFilter, faults[f].Name); ++n)
        jobs.push_back({p, f, int(n)});
  const size_t everyRun = jobs.size();
  if (!full && jobs.size() > sampleRuns) {
    std::mt19937_64 random(seed);
    std::shuffle(jobs.begin(), jobs.end(), random);
    jobs.resize(sampleRuns);
  }
  const std::string picked = full ? "XELO_FULL_PAIRS" : "picked by XELO_PAIRS_SEED=" + std::to_string(seed);
  std::printf("pairs matrix: %zu pairs, %zu of %zu faulted runs (%s), %d workers\n", pairs.size(), jobs.size(),
              everyRun, picked.c_str(), workers);
  std::fflush(stdout);
  RecordProperty("PairsSeed", std::to_string(seed));

  std::vector<TOutcome> outcomes(jobs.size());
  rel::RunParallel(
      jobs.size(),
      [&](size_t i, int worker) {
        const TJob& j = jobs[i];
        int attempt = 0;
        outcomes[i] = Undisturbed([&] {
          return RunPair(scratch.Path("run" + std::to_string(i) + "_" + std::to_string(++attempt)), 400 + worker,
                         pairs[j.Pair], &faults[j.Fault], j.Exchange, &sequences[j.Pair]);
        });
      },
      workers);

  // Verdicts: a known failure is printed with its reason, any other fails.
  std::map<size_t, TRow> rows;
  std::map<std::string, TRow> byFault;
  std::vector<int> knownSeen(KnownFailures().size(), 0), knownRan(KnownFailures().size(), 0);
  int again = 0;
  std::set<std::string> foreignPasswords;
  const auto judge = [&](size_t pair, const std::string& fault, int exchange, int command, const TOutcome& o) {
    rows[pair].Add(o);
    byFault[fault].Add(o);
    again += o.Attempts > 1;
    if (!o.ForeignPassword.empty()) foreignPasswords.insert(o.ForeignPassword);
    const TKnownFailure* known = nullptr;
    for (size_t k = 0; k < KnownFailures().size(); ++k)
      if (Matches(KnownFailures()[k], pairs[pair].Ffd, {pairs[pair].First->Name}, pairs[pair].Second->Name, fault,
                  command)) {
        ++knownRan[k];
        if (o.Bad()) {
          ++knownSeen[k];
          known = &KnownFailures()[k];
        }
      }
    if (!o.Bad()) return;
    const std::string label = pairs[pair].Label() + ", " + fault +
                              (exchange < 0 ? std::string()
                                            : " at exchange " + std::to_string(exchange + 1) + " (command " +
                                                  rel::Hex(command) + ")");
    if (known)
      std::printf("known failure: %s: %s [%s]\n", label.c_str(), o.Detail.c_str(), known->Reason);
    else
      ADD_FAILURE() << label << ": " << o.Detail;
  };
  for (size_t p = 0; p < pairs.size(); ++p) judge(p, "Clean", -1, kCleanRun, cleanOutcomes[p]);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const TJob& j = jobs[i];
    judge(j.Pair, faults[j.Fault].Name, j.Exchange, sequences[j.Pair][size_t(j.Exchange)], outcomes[i]);
  }
  for (size_t k = 0; k < KnownFailures().size(); ++k)
    EXPECT_FALSE(knownRan[k] > 0 && knownSeen[k] == 0) << "a known failure no longer shows in " << knownRan[k]
                                                       << " runs; take it off the list: " << KnownFailures()[k].Reason;

  std::printf(
      "\n| FFD | first | second | runs | host 0 | stored | lost | doubled | misreported | outcome unknown | "
      "left open | next failed | 0 but not in the journal |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  TRow total;
  for (const auto& [p, r] : rows) {
    std::printf("| %s | %s | %s | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d |\n",
                pairs[p].Ffd == kFfd105 ? "1.05" : "1.2", pairs[p].First->Name, pairs[p].Second->Name, r.Runs, r.Host0,
                r.Stored, r.Lost, r.Doubled, r.Misreported, r.Unknown, r.LeftOpen, r.NextFailed, r.NotJournaled);
    total.Runs += r.Runs, total.Host0 += r.Host0, total.Stored += r.Stored, total.Lost += r.Lost,
        total.Doubled += r.Doubled, total.Misreported += r.Misreported, total.Unknown += r.Unknown,
        total.LeftOpen += r.LeftOpen, total.NextFailed += r.NextFailed, total.NotJournaled += r.NotJournaled;
  }
  std::printf("| all | | | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d |\n", total.Runs, total.Host0, total.Stored,
              total.Lost, total.Doubled, total.Misreported, total.Unknown, total.LeftOpen, total.NextFailed,
              total.NotJournaled);
  std::printf(
      "\n| fault | runs | host 0 | stored | lost | doubled | misreported | outcome unknown | left open | "
      "next failed | 0 but not in the journal |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [name, r] : byFault)
    std::printf("| %s | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d |\n", name.c_str(), r.Runs, r.Host0, r.Stored,
                r.Lost, r.Doubled, r.Misreported, r.Unknown, r.LeftOpen, r.NextFailed, r.NotJournaled);
  std::string passwords;
  for (const std::string& p : foreignPasswords) passwords += " " + p;
  std::printf(
      "pairs matrix: %lld s; %d runs run again because another host reached the register (passwords of "
      "other hosts' requests:%s)\n",
      static_cast<long long>((rel::NowMs() - t0) / 1000), again, passwords.empty() ? " none" : passwords.c_str());
  std::fflush(stdout);
}

// Every ordered triple of document kinds, cleanly, in one instance: each
// call returns 0 and stores its document once, by the journal. What the
// driver remembers between documents (the last closed receipt's number)
// changes over more than one document before.
TEST(PairMatrix, EveryCleanSequenceOfThreeDocumentsStoresEachOnce) {
  const int workers = Env("XELO_PAIRS_WORKERS").empty() ? 8 : std::stoi(Env("XELO_PAIRS_WORKERS"));
  rel::TScratch scratch;
  rel::TShortLink link(rel::MatrixTimeouts());
  std::vector<std::pair<int, std::vector<const TKind*>>> sequences;
  for (int ffd : {kFfd105, kFfd12}) {
    std::vector<const TKind*> offered;
    for (const TKind& k : Kinds())
      if (std::count(k.Ffds.begin(), k.Ffds.end(), ffd)) offered.push_back(&k);
    for (const TKind* a : offered)
      for (const TKind* b : offered)
        for (const TKind* c : offered) sequences.push_back({ffd, {a, b, c}});
  }
  struct TCallVerdict {
    std::vector<std::string> Before;
    const TKind* Kind;
    TOutcome Outcome;
  };
  std::vector<std::vector<TCallVerdict>> verdicts(sequences.size());
  rel::RunParallel(
      sequences.size(),
      [&](size_t i, int worker) {
        const auto& [ffd, kinds] = sequences[i];
        for (int attempt = 1; attempt <= 3; ++attempt) {
          TRun run(scratch.Path("seq" + std::to_string(i) + "_" + std::to_string(attempt)), 600 + worker, Register(ffd),
                   !kinds.front()->OnlyOnClosedShift);
          verdicts[i].clear();
          std::vector<std::string> before;
          bool disturbed = false, wrong = false;
          for (const TKind* kind : kinds) {
            TOutcome o;
            std::ostringstream why;
            if (run.InitCode != 0) {
              o.SetupFailed = true;
              NoteForeign(o, run.Reg->Journal());
              o.Foreign = true;
              why << "init " << run.InitCode << " \"" << run.LastMessage() << "\"";
            } else {
              std::vector<TJournalEntry> call;
              Call(run, *kind, nullptr, -1, o, call, why);
              o.CleanFailed = o.Code != 0;
            }
            o.Detail = why.str();
            o.Attempts = attempt;
            disturbed = disturbed || o.Foreign;
            wrong = wrong || o.Bad();
            verdicts[i].push_back({before, kind, o});
            before.push_back(kind->Name);
          }
          if (!(wrong && disturbed)) break;
        }
      },
      workers);

  std::vector<int> knownSeen(KnownFailures().size(), 0), knownRan(KnownFailures().size(), 0);
  int calls = 0, bad = 0, again = 0;
  for (size_t i = 0; i < sequences.size(); ++i)
    for (const TCallVerdict& v : verdicts[i]) {
      ++calls;
      again += v.Outcome.Attempts > 1 && &v == &verdicts[i].front();
      const TKnownFailure* known = nullptr;
      for (size_t k = 0; k < KnownFailures().size(); ++k)
        if (Matches(KnownFailures()[k], sequences[i].first, v.Before, v.Kind->Name, "Clean", kCleanRun)) {
          ++knownRan[k];
          if (v.Outcome.Bad()) ++knownSeen[k], known = &KnownFailures()[k];
        }
      if (!v.Outcome.Bad()) continue;
      ++bad;
      std::string label = std::string("FFD ") + (sequences[i].first == kFfd105 ? "1.05" : "1.2") + ", ";
      for (const std::string& b : v.Before) label += b + " then ";
      label += v.Kind->Name;
      if (known)
        std::printf("known failure: %s: %s [%s]\n", label.c_str(), v.Outcome.Detail.c_str(), known->Reason);
      else
        ADD_FAILURE() << label << ": " << v.Outcome.Detail;
    }
  for (size_t k = 0; k < KnownFailures().size(); ++k)
    EXPECT_FALSE(knownRan[k] > 0 && knownSeen[k] == 0) << "a known failure no longer shows in " << knownRan[k]
                                                       << " calls; take it off the list: " << KnownFailures()[k].Reason;
  std::printf(
      "clean sequences of three: %zu sequences, %d calls, %d wrong; %d sequences run again because another "
      "host reached the register\n",
      sequences.size(), calls, bad, again);
  std::fflush(stdout);
}

}  // namespace
