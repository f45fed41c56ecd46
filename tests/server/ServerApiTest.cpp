// The service's API through real HTTP against simulated registers.
#include <set>

#include "ServerRig.h"

namespace srvtest {
namespace {

TEST(ServerApi, SaleReturnsItsDocumentNumber) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  const std::string id = Uuid(1);
  // The wait parameter keeps the reply back until the task has ended, so the final state and
  // document number can be checked in the answer to the POST itself.
  const TReply r = rig.Post(SaleTask(id, "till-1", 1234, 2), "?wait=30");
  ASSERT_EQ(r.Status, 201) << r.Body;
  const json t = r.Json();
  EXPECT_EQ(t["state"], "done") << r.Body;
  EXPECT_EQ(t["result_code"], 0);
  EXPECT_EQ(t["result_name"], "Ok");
  const auto reg = rig.Sim().State();
  // Checked before the get below, which throws on a null and would quietly convert a fraction.
  ASSERT_TRUE(t["document_number"].is_number_integer()) << r.Body;
  EXPECT_EQ(t["document_number"].get<int64_t>(), reg.Last.DocNumber);
  // Two items at 1234 make 2468, and the one-element vector also shows that a single receipt was
  // printed.
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), std::vector<int64_t>{2468});
  EXPECT_FALSE(t["started_at"].is_null());
  EXPECT_FALSE(t["finished_at"].is_null());
  // The same task read back, and the access log names it.
  const json again = rig.WaitTask(id, 0);
  EXPECT_EQ(again["document_number"], t["document_number"]);
  EXPECT_NE(rig.AccessLog().find("POST /api/v1/tasks 201 "), std::string::npos) << rig.AccessLog();
  EXPECT_NE(rig.AccessLog().find("task=" + id), std::string::npos);
}

TEST(ServerApi, SameIdTwicePrintsOnce) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  const json task = SaleTask(Uuid(7), "till-1", 500);
  // Sent twice at once (a client retrying on a hiccup) and once more after the end.
  TReply a, b;
  // Each thread writes only its own reply, and both are read only after the joins, so no lock is
  // needed.
  std::thread t1([&] { a = rig.Post(task, "?wait=30"); });
  std::thread t2([&] { b = rig.Post(task, "?wait=30"); });
  t1.join();
  t2.join();
  // Either request may arrive first, so the pair is compared without order: 201 for the one that
  // created the task, 200 for the one that found it.
  EXPECT_EQ(std::multiset<int>({a.Status, b.Status}), std::multiset<int>({200, 201})) << a.Body << b.Body;
  const TReply c = rig.Post(task, "?wait=30");
  EXPECT_EQ(c.Status, 200);
  EXPECT_EQ(c.Json()["state"], "done");
  EXPECT_EQ(c.Json()["document_number"], a.Json()["document_number"]);
  // The id written in upper case is the same id.
  json upper = task;
  std::string id = task["id"];
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper["id"] = id;
  EXPECT_EQ(rig.Post(upper).Status, 200);
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), std::vector<int64_t>{500});
  EXPECT_EQ(rig.Sim().State().ReceiptsByType[2], 1);
  // A second document opened but never closed would not show in the count of closed receipts;
  // counting the open commands catches it.
  EXPECT_EQ(rig.Sim().Requests(sim::cmdOpenDoc).size(), 1u);
}

TEST(ServerApi, CancelsOnlyQueuedTasks) {
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  // The first receipt holds the register while the second waits behind it.
  rig.Sim().InjectFault(sim::TFault::BusyFor(1500, sim::cmdCloseDoc));
  // Both posts go without a wait: waiting on the second would let it finish, and the cancel below
  // would then get 409 instead of 200.
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 100)).Status, 201);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(2), "till-1", 200)).Status, 201);
  const TReply cancel = rig.Call("POST", "/api/v1/tasks/" + Uuid(2) + "/cancel");
  ASSERT_EQ(cancel.Status, 200) << cancel.Body;
  EXPECT_EQ(cancel.Json()["state"], "cancelled");
  // Waiting here makes the first task finished by the time its cancel is tried. The three refusals
  // then differ: 409 for a done task, 409 for one already cancelled, 404 for an id never posted.
  EXPECT_EQ(rig.WaitTask(Uuid(1))["state"], "done");
  EXPECT_EQ(rig.Call("POST", "/api/v1/tasks/" + Uuid(1) + "/cancel").Status, 409);
  EXPECT_EQ(rig.Call("POST", "/api/v1/tasks/" + Uuid(2) + "/cancel").Status, 409);
  EXPECT_EQ(rig.Call("POST", "/api/v1/tasks/" + Uuid(3) + "/cancel").Status, 404);
  // A cancelled task is never run, and its id stays taken.
  EXPECT_EQ(rig.Post(SaleTask(Uuid(2), "till-1", 200)).Json()["state"], "cancelled");
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), std::vector<int64_t>{100});
}

TEST(ServerApi, ListsTasksByRegisterAndStateInPages) {
  TServerRig rig(2);
  ASSERT_TRUE(rig.StartServer());
  // Posted one after another, so the order of the ids is the order the listing is expected to
  // keep.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rig.Post(SaleTask(Uuid(i), "till-1", 100 + i)).Status, 201);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(9), "till-2", 999), "?wait=30").Json()["state"], "done");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rig.WaitTask(Uuid(i))["state"], "done");
  std::vector<std::string> seen;
  std::string after = "0";
  // Five tasks at two a page come as 2, 2 and 1; a null next_after empties the cursor and ends the
  // loop. The limit of five pages stops a cursor that never runs out.
  for (int page = 0; page < 5 && !after.empty(); ++page) {
    const json r = rig.Call("GET", "/api/v1/tasks?register=till-1&limit=2&after=" + after).Json();
    for (const auto& t : r["tasks"]) seen.push_back(t["id"]);
    after = r["next_after"].is_null() ? "" : std::to_string(r["next_after"].get<int64_t>());
  }
  std::vector<std::string> want;
  for (int i = 0; i < 5; ++i) want.push_back(Uuid(i));
  // Comparing whole vectors catches a task skipped or repeated at a page border, a wrong order,
  // and the till-2 task slipping through the filter.
  EXPECT_EQ(seen, want);
  const json done2 = rig.Call("GET", "/api/v1/tasks?register=till-2&state=done").Json();
  ASSERT_EQ(done2["tasks"].size(), 1u);
  EXPECT_EQ(done2["tasks"][0]["id"], Uuid(9));
  EXPECT_TRUE(rig.Call("GET", "/api/v1/tasks?state=queued").Json()["tasks"].empty());
  struct TBad {
    const char* Query;
    int Status;
  } bad[] = {{"state=printed", 400}, {"limit=0", 400},  {"limit=501", 400},
             {"limit=x", 400},       {"after=-1", 400}, {"register=nope", 404}};
  // A malformed value gets 400, while a well-formed register name that isn't configured gets 404.
  for (const auto& b : bad) {
    const TReply r = rig.Call("GET", std::string("/api/v1/tasks?") + b.Query);
    EXPECT_EQ(r.Status, b.Status) << b.Query << ": " << r.Body;
    EXPECT_TRUE(r.Json()["error"]["message"].is_string()) << b.Query;
  }
}

TEST(ServerApi, RegistersAndTheirFullStatus) {
  TServerRig rig(2);
  ASSERT_TRUE(rig.StartServer());
  // The sale goes to the second register, so an answer taken from the wrong one would show. Sim
  // counts from 0 and the ids from 1: till-2 is Sim(1).
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-2", 4200), "?wait=30").Json()["state"], "done");
  const json list = rig.Call("GET", "/api/v1/registers").Json();
  ASSERT_EQ(list["registers"].size(), 2u);
  EXPECT_EQ(list["registers"][0]["id"], "till-1");
  EXPECT_EQ(list["registers"][1]["last_document_number"], rig.Sim(1).State().Last.DocNumber);
  const TReply one = rig.Call("GET", "/api/v1/registers/till-2");
  ASSERT_EQ(one.Status, 200) << one.Body;
  const json st = one.Json()["status"];
  const auto reg = rig.Sim(1).State();
  EXPECT_EQ(st["LastDocNum"], reg.Last.DocNumber);
  EXPECT_EQ(st["LastReceiptNum"], reg.Last.ReceiptNumber);
  EXPECT_EQ(st["ShiftState"], 1);
  EXPECT_EQ(st["SerialNum"], reg.FactoryNumber);
  EXPECT_EQ(st["CashRegValue"], reg.Cash);
  // An exact count, so adding or dropping a status field fails here until the number is updated.
  EXPECT_EQ(st.size(), 19u) << "every field of the status record but the XML buffer";
  EXPECT_EQ(rig.Call("GET", "/api/v1/registers/till-9").Status, 404);
  const json health = rig.Call("GET", "/api/v1/health").Json();
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["registers"]["total"], 2);
}

}  // namespace
}  // namespace srvtest

namespace srvtest {
namespace {

// Many clients connecting at one moment are all queued by the kernel: the
// listening socket's backlog (Send-Q of a listening socket in ss) is far
// above the HTTP library's built-in 5, at which the surplus connection
// attempts were dropped and retried a second later.
TEST(ServerApi, ListensWithABacklogForManyClients) {
  if (std::system("command -v ss > /dev/null 2>&1") != 0) GTEST_SKIP() << "ss is not installed";
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  const std::string cmd = "ss -ltnH 'sport = :" + std::to_string(rig.Port()) + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  std::istringstream line(out);
  std::string state;
  long recvQ = -1, backlog = -1;
  // With the header turned off, the line starts with state, Recv-Q and Send-Q: "LISTEN 0 128"
  // gives a backlog of 128. Empty output leaves state empty and backlog at -1, so both checks
  // fail.
  line >> state >> recvQ >> backlog;
  EXPECT_EQ(state, "LISTEN") << out;
  // A lower bound and not an exact value, because the kernel cuts the requested backlog to its own
  // system limit.
  EXPECT_GE(backlog, 64) << out;
}

}  // namespace
}  // namespace srvtest
