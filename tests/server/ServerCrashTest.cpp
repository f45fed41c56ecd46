// The server killed (SIGKILL) at points of a receipt and started again: the
// task found running is settled by asking the register, never run again;
// every task ends in agreement with what the register stored; the task
// queued behind it still runs.
#include "ServerRig.h"

namespace srvtest {
namespace {

// Waits until the register has executed the request the held answer belongs to.
bool WaitHeld(sim::TSimulator& s, uint8_t command) {
  for (int i = 0; i < 1500; ++i) {
    for (const auto& e : s.Requests(command))
      if (e.Executed && e.Fault.find("busy") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// How often each total was stored by the register (its tape's totals).
int Stored(const std::vector<int64_t>& totals, int64_t total) {
  return static_cast<int>(std::count(totals.begin(), totals.end(), total));
}

struct TCrashPoint {
  const char* Name;
  uint8_t Command;   // the answer to this request is held while the server is killed
  int Skip;          // requests of the command let through first
  const char* Expect;  // the killed task's final state
};

void PrintTo(const TCrashPoint& p, std::ostream* os) { *os << p.Name; }

class ServerCrash : public ::testing::TestWithParam<TCrashPoint> {};

TEST_P(ServerCrash, KilledTaskSettledByTheRegisterAndQueuedTaskRuns) {
  const TCrashPoint& p = GetParam();
  TServerRig rig(1);
  ASSERT_TRUE(rig.StartServer());
  const int64_t killedTotal = 3 * 111, queuedTotal = 222;
  rig.Sim().InjectFault([&] {
    sim::TFault f = sim::TFault::BusyFor(1500, p.Command);
    f.Skip = p.Skip;
    return f;
  }());
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-1", 111, 3)).Status, 201);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(2), "till-1", queuedTotal)).Status, 201);
  ASSERT_TRUE(WaitHeld(rig.Sim(), p.Command));
  rig.Kill();
  // The held answer goes out to nobody before the server comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  rig.Sim().ClearFaults();
  const auto atKill = rig.Sim().State();

  ASSERT_TRUE(rig.StartServer());
  const json killed = rig.WaitTask(Uuid(1));
  const json queued = rig.WaitTask(Uuid(2));
  EXPECT_EQ(killed["state"], p.Expect) << killed.dump();
  EXPECT_FALSE(killed["unresolved"].get<bool>());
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

INSTANTIATE_TEST_SUITE_P(
    Points, ServerCrash,
    ::testing::Values(TCrashPoint{"BeforeTheOpen", sim::cmdGetStatusFlags, 0, "failed"},
                      TCrashPoint{"BetweenItems", sim::cmdAddItem, 1, "failed"},
                      TCrashPoint{"RightAfterTheClose", sim::cmdCloseDoc, 0, "done"}),
    [](const ::testing::TestParamInfo<TCrashPoint>& info) { return std::string(info.param.Name); });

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

  std::string error;
  ASSERT_TRUE(rig.Sim().Start(&error)) << error;  // switched on again: same link, same memory
  const json settled = rig.WaitTask(Uuid(1));
  EXPECT_EQ(settled["state"], "done") << settled.dump();
  EXPECT_EQ(settled["unresolved"], false);
  EXPECT_EQ(rig.WaitTask(Uuid(2))["state"], "done");
  EXPECT_EQ(TapeTotals(rig.Sim().Tape()), (std::vector<int64_t>{700, 800}));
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
