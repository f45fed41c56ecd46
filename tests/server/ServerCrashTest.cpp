// The server killed (SIGKILL) at points of a receipt and started again: the
// task found running is settled by asking the register, never run again;
// every task ends in agreement with what the register stored; the task
// queued behind it still runs.
#include "ServerRig.h"

namespace srvtest {
namespace {

// How often each total was stored by the register (its tape's totals).
int Stored(const std::vector<int64_t>& totals, int64_t total) {
  return static_cast<int>(std::count(totals.begin(), totals.end(), total));
}

struct TCrashPoint {
  const char* Name;
  uint8_t Command;     // the answer to this request of the receipt is held while the server is killed
  int Skip;            // requests of the command let through first
  const char* Expect;  // the killed task's final state
};

void PrintTo(const TCrashPoint& p, std::ostream* os) { *os << p.Name; }

class ServerCrash : public ::testing::TestWithParam<TCrashPoint> {};

TEST_P(ServerCrash, KilledTaskSettledByTheRegisterAndQueuedTaskRuns) {
  const TCrashPoint& p = GetParam();
  TServerRig rig(1);
  // No status poll after the first (StartHolding): every request of the
  // command from the fault's arming on is the receipt's own.
  const int64_t killedTotal = 3 * 111, queuedTotal = 222;
  ASSERT_TRUE(rig.StartHolding(p.Command, p.Skip, 1500,
                               {SaleTask(Uuid(1), "till-1", 111, 3), SaleTask(Uuid(2), "till-1", queuedTotal)}));
  rig.Kill();
  // The held answer goes out to nobody before the server comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  rig.Sim().ClearFaults();
  const auto atKill = rig.Sim().State();
  // The crash hit the receipt: its open came after the held request or not at all, as the point says.
  const auto opens = rig.Sim().Requests(sim::cmdOpenDoc);
  EXPECT_EQ(opens.size(), p.Command == sim::cmdGetFNinfo ? 0u : 1u);

  ASSERT_TRUE(rig.StartServer());
  const json killed = rig.WaitTask(Uuid(1));
  const json queued = rig.WaitTask(Uuid(2));
  EXPECT_EQ(killed["state"], p.Expect) << killed.dump();
  EXPECT_FALSE(killed["unresolved"].get<bool>());
  // Settled without the driver's word: a code of the table all the same.
  EXPECT_EQ(killed["result_code"], p.Expect == std::string("done") ? 0 : 103) << killed.dump();
  EXPECT_EQ(queued["state"], "done") << queued.dump();

  const auto totals = TapeTotals(rig.Sim().Tape());
  const bool printed = killed["state"] == "done";
  // Done exactly when the register stored it, and never stored twice.
  EXPECT_EQ(Stored(totals, killedTotal), printed ? 1 : 0);
  EXPECT_EQ(Stored(totals, queuedTotal), 1);
  EXPECT_EQ(rig.Sim().State().ReceiptsByType[2], printed ? 2 : 1);
  if (printed) {
    EXPECT_EQ(killed["document_number"].get<int64_t>(), atKill.Last.DocNumber);
  }
  EXPECT_EQ(queued["document_number"].get<int64_t>(), rig.Sim().State().Last.DocNumber);
}

INSTANTIATE_TEST_SUITE_P(Points, ServerCrash,
                         ::testing::Values(TCrashPoint{"BeforeTheOpen", sim::cmdGetFNinfo, 0, "failed"},
                                           TCrashPoint{"BetweenItems", sim::cmdAddItem, 1, "failed"},
                                           TCrashPoint{"RightAfterTheClose", sim::cmdCloseDoc, 0, "done"}),
                         [](const ::testing::TestParamInfo<TCrashPoint>& row) { return std::string(row.param.Name); });

// A register that cannot be asked after the restart leaves the task running
// and unresolved (saying so) until it answers; nothing queued behind it runs
// meanwhile.
TEST(ServerCrashUnresolved, WaitsForTheRegisterBeforeSettling) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  rig.Sim().InjectFault(sim::TFault::BusyFor(1500, sim::cmdCloseDoc));
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 700)).Status, 201);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(2), "till-1", 800)).Status, 201);
  ASSERT_TRUE(WaitHeld(rig.Sim(), sim::cmdCloseDoc));
  rig.Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  rig.Sim().ClearFaults();
  rig.Sim().Stop();  // the register is switched off

  ASSERT_TRUE(rig.StartServer());
  json t;
  for (int i = 0; i < 100; ++i) {
    t = rig.WaitTask(Uuid(1), 0);
    if (t["unresolved"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(t["state"], "running") << t.dump();
  EXPECT_EQ(t["unresolved"], true) << t.dump();
  EXPECT_NE(t["message"].get<std::string>().find("unresolved"), std::string::npos);
  EXPECT_EQ(rig.WaitTask(Uuid(2), 0)["state"], "queued");
  const json regs = rig.Call("GET", "/api/v1/registers").Json();
  EXPECT_EQ(regs["registers"][0]["online"], false);
  // The register's record settles it once it answers: a person's word is refused meanwhile.
  const TReply early = rig.Call("POST", "/api/v1/tasks/" + Uuid(1) + "/settle", R"({"printed": false})");
  EXPECT_EQ(early.Status, 409) << early.Body;
  EXPECT_EQ(early.Json()["error"]["code"], "not_needs_person") << early.Body;
  EXPECT_EQ(rig.WaitTask(Uuid(1), 0)["state"], "running");

  std::string error;
  ASSERT_TRUE(rig.Sim().Start(&error)) << error;  // switched on again: same link, same memory
  const json settled = rig.WaitTask(Uuid(1));
  EXPECT_EQ(settled["state"], "done") << settled.dump();
  EXPECT_EQ(settled["unresolved"], false);
  EXPECT_EQ(rig.WaitTask(Uuid(2))["state"], "done");
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{700, 800}));
  const TReply late = rig.Call("POST", "/api/v1/tasks/" + Uuid(1) + "/settle", R"({"printed": false})");
  EXPECT_EQ(late.Status, 409) << late.Body;
  EXPECT_EQ(late.Json()["error"]["code"], "not_unresolved") << late.Body;
  EXPECT_NE(late.Body.find("the task is done"), std::string::npos) << late.Body;
}

}  // namespace
}  // namespace srvtest

namespace srvtest {
namespace {

// A register switched off when its task comes up: the task waits in the
// queue (not failed, not lost) and prints once the register is back.
TEST(ServerOffline, TaskWaitsQueuedUntilTheRegisterIsBack) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 300), "?wait=30").Json()["state"], "done");
  rig.Sim().Stop();
  ASSERT_EQ(rig.Post(SaleTask(Uuid(2), "till-1", 400)).Status, 201);
  json regs;
  for (int i = 0; i < 300; ++i) {
    regs = rig.Call("GET", "/api/v1/registers").Json();
    // Not answering first (the driver waits for the port inside the call), then offline.
    if (regs["registers"][0]["state"] == "offline") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(regs["registers"][0]["online"], false) << regs.dump();
  EXPECT_EQ(regs["registers"][0]["state"], "offline") << regs.dump();
  EXPECT_TRUE(regs["registers"][0]["last_error"].is_object());
  EXPECT_EQ(rig.WaitTask(Uuid(2), 0)["state"], "queued");

  std::string error;
  ASSERT_TRUE(rig.Sim().Start(&error)) << error;
  const json t = rig.WaitTask(Uuid(2));
  EXPECT_EQ(t["state"], "done") << t.dump();
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{300, 400}));
}

}  // namespace
}  // namespace srvtest

namespace srvtest {
namespace {

// The server is killed while the register holds the answer to `command`;
// `change` is done to the register before the server comes back.
void KillHolding(TServerRig& rig, uint8_t command, int skip, const std::vector<json>& tasks,
                 const std::function<void(sim::TRegisterState&)>& change = nullptr) {
  ASSERT_TRUE(rig.StartHolding(command, skip, 1500, tasks));
  rig.Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  rig.Sim().ClearFaults();
  if (change) rig.Sim().Modify(change);
  ASSERT_TRUE(rig.StartServer());
}

// A task waits unresolved for a person; the one behind it stays queued meanwhile.
json WaitNeedsPerson(TServerRig& rig, const std::string& id) {
  json t;
  for (int i = 0; i < 200; ++i) {
    t = rig.WaitTask(id, 0);
    if (t["needs_person"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return t;
}

// A receipt killed between its items on a register that is then replaced by
// a spare with a lower number (same factory number): the number went down,
// so nothing was printed.
TEST(ServerCrashSpare, NumberThatWentDownIsNotPrinted) {
  TServerRig rig(1);
  rig.Sim().Modify([](sim::TRegisterState& s) { s.DocNumber = s.Last.DocNumber = 4; });
  KillHolding(rig, sim::cmdAddItem, 1, {SaleTask(Uuid(1), "till-1", 111, 3), SaleTask(Uuid(2), "till-1", 222)},
              [](sim::TRegisterState& s) {
                s.Doc = {};
                s.DocNumber = s.Last.DocNumber = 0;
              });
  const json killed = rig.WaitTask(Uuid(1));
  EXPECT_EQ(killed["state"], "failed") << killed.dump();
  EXPECT_EQ(killed["result_code"], 103);
  EXPECT_TRUE(killed["document_number"].is_null());
  EXPECT_NE(killed["message"].get<std::string>().find("went down"), std::string::npos) << killed.dump();
  const json queued = rig.WaitTask(Uuid(2));
  EXPECT_EQ(queued["state"], "done") << queued.dump();
  EXPECT_EQ(queued["document_number"], 1);
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{222}));
}

// Another register on the port (its factory number is not the one the task
// started on): the task stays unresolved, says so, and its queue waits until
// a person settles it.
TEST(ServerCrashSpare, AnotherRegisterWaitsForAPerson) {
  TServerRig rig(1);
  rig.Sim().Modify([](sim::TRegisterState& s) { s.DocNumber = s.Last.DocNumber = 4; });
  KillHolding(rig, sim::cmdAddItem, 1, {SaleTask(Uuid(1), "till-1", 111, 3), SaleTask(Uuid(2), "till-1", 222)},
              [](sim::TRegisterState& s) {
                s.Doc = {};
                s.DocNumber = s.Last.DocNumber = 9;
                s.FactoryNumber = "0491000099999999";
              });
  const json t = WaitNeedsPerson(rig, Uuid(1));
  EXPECT_EQ(t["state"], "running") << t.dump();
  EXPECT_EQ(t["unresolved"], true);
  EXPECT_EQ(t["needs_person"], true);
  const std::string message = t["message"].get<std::string>();
  EXPECT_NE(message.find("another register"), std::string::npos) << message;
  EXPECT_NE(message.find("0491000099999999"), std::string::npos) << message;
  EXPECT_NE(message.find("/settle"), std::string::npos) << message;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(rig.WaitTask(Uuid(2), 0)["state"], "queued");
  EXPECT_TRUE(TapeTotals(rig.Sim().Tape()).empty());

  // A verdict that is not exactly one boolean is refused naming the field, and settles nothing.
  const struct {
    const char* Body;
    const char* Code;
    const char* InMessage;
  } bad[] = {
      {R"({"printed": "no"})", "invalid_task", "\"printed\" must be true or false"},
      {R"({"printed": 1})", "invalid_task", "\"printed\" must be true or false"},
      {R"({"printed": null})", "invalid_task", "\"printed\" must be true or false"},
      {R"({"printed": [true]})", "invalid_task", "\"printed\" must be true or false"},
      {R"({})", "invalid_task", "\"printed\" is missing"},
      {R"({"Printed": true})", "invalid_task", "unknown field \"Printed\""},
      {R"({"printed": true, "why": "tape"})", "invalid_task", "unknown field \"why\""},
      {R"([true])", "invalid_task", "{\"printed\": true}"},
      {R"({"printed": 1e400})", "malformed_json", "field \"printed\" holds a number beyond the range"},
      {R"({"printed": tru})", "malformed_json", "not valid JSON"},
      {"", "malformed_json", "not valid JSON"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.Body);
    const TReply r = rig.Call("POST", "/api/v1/tasks/" + Uuid(1) + "/settle", c.Body);
    EXPECT_EQ(r.Status, 400) << r.Body;
    EXPECT_EQ(r.Json()["error"]["code"], c.Code) << r.Body;
    EXPECT_NE(r.Json()["error"]["message"].get<std::string>().find(c.InMessage), std::string::npos) << r.Body;
  }
  EXPECT_EQ(rig.WaitTask(Uuid(1), 0)["needs_person"], true);
  const TReply queued409 = rig.Call("POST", "/api/v1/tasks/" + Uuid(2) + "/settle", R"({"printed": false})");
  EXPECT_EQ(queued409.Status, 409);
  EXPECT_EQ(queued409.Json()["error"]["code"], "not_unresolved") << queued409.Body;
  EXPECT_NE(queued409.Body.find("the task is queued"), std::string::npos) << queued409.Body;
  const TReply settled = rig.Call("POST", "/api/v1/tasks/" + Uuid(1) + "/settle", R"({"printed": false})");
  EXPECT_EQ(settled.Status, 200) << settled.Body;
  EXPECT_EQ(settled.Json()["state"], "failed");
  EXPECT_EQ(settled.Json()["result_code"], 103);
  EXPECT_EQ(rig.Call("POST", "/api/v1/tasks/" + Uuid(1) + "/settle", R"({"printed": true})").Status, 409);
  const json queued = rig.WaitTask(Uuid(2));
  EXPECT_EQ(queued["state"], "done") << queued.dump();
  EXPECT_EQ(queued["document_number"], 10);
}

inline std::string CashXml(int64_t value) {
  return support::PetrovaDocXml("CashInOut",
                                "<Payment TypeIndex=\"0\" Name=\"Размен\" Value=\"" + std::to_string(value) + "\"/>",
                                "", '"', false);
}
inline std::string ReportXml(const char* type) {
  return support::PetrovaDocXml("Report", std::string("<Report ReportType=\"") + type + "\"/>", "", '"', false);
}

struct TDocCrash {
  const char* Name;
  std::string Document;
  uint8_t Command;     // its request whose answer is held while the server is killed
  const char* Expect;  // state after the restart
  bool NeedsPerson;
  int64_t CashMoved;  // by the document, once
};

void PrintTo(const TDocCrash& p, std::ostream* os) { *os << p.Name; }

class ServerCrashDocument : public ::testing::TestWithParam<TDocCrash> {};

// A cash document or report killed after the register did it and before its
// answer reached the server is judged by the register's record; what the
// record cannot show waits for a person, never `failed`. A retry of the id
// never does it again.
TEST_P(ServerCrashDocument, JudgedByTheRegistersRecord) {
  const TDocCrash& p = GetParam();
  TServerRig rig(1);
  const json task = {{"id", Uuid(1)}, {"register", "till-1"}, {"kind", "fiscal"}, {"document", p.Document}};
  const int64_t cashBefore = rig.Sim().State().Cash;
  KillHolding(rig, p.Command, 0, {task, SaleTask(Uuid(2), "till-1", 222)});
  json killed = p.NeedsPerson ? WaitNeedsPerson(rig, Uuid(1)) : rig.WaitTask(Uuid(1));
  EXPECT_EQ(killed["state"], p.Expect) << killed.dump();
  EXPECT_EQ(killed["needs_person"], p.NeedsPerson) << killed.dump();
  if (p.NeedsPerson) {
    EXPECT_EQ(rig.WaitTask(Uuid(2), 0)["state"], "queued");
    ASSERT_EQ(rig.Call("POST", "/api/v1/tasks/" + Uuid(1) + "/settle", R"({"printed": true})").Status, 200);
    killed = rig.WaitTask(Uuid(1));
    EXPECT_EQ(killed["state"], "done");
  } else {
    EXPECT_EQ(killed["result_code"], 0) << killed.dump();
  }
  EXPECT_EQ(rig.WaitTask(Uuid(2))["state"], "done");
  const TReply retry = rig.Post(task, "?wait=5");
  EXPECT_EQ(retry.Status, 200);
  EXPECT_EQ(retry.Json()["state"], "done");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Paid in or taken out once, by the register's own drawer (the sale adds its 2.22).
  EXPECT_EQ(rig.Sim().State().Cash, cashBefore + p.CashMoved + 222);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ServerCrashDocument,
    ::testing::Values(TDocCrash{"CashInAfterItsClose", CashXml(5000), sim::cmdCloseDoc, "done", false, 5000},
                      TDocCrash{"CashOutAfterItsClose", CashXml(-3000), sim::cmdCloseDoc, "done", false, -3000},
                      TDocCrash{"ZReportAfterItsCommand", ReportXml("Z"), sim::cmdPrintZreport, "done", false, 0},
                      TDocCrash{"XReportAfterItsCommand", ReportXml("X"), sim::cmdPrintXreport, "running", true, 0}),
    [](const ::testing::TestParamInfo<TDocCrash>& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace srvtest
